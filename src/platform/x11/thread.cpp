#include "platform/thread.hpp"

#include <pthread.h>

namespace velmora::platform {

void set_current_thread_name(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());  // the kernel keeps 15 characters
}

}  // namespace velmora::platform
