// Asio included before any header of the standard library, as in a source whose own header opens with
// Asio's: the thread class Asio picks in such a file.
#include <boost/asio/detail/thread.hpp>
#include <typeinfo>

namespace velmora::testing {

const char* asio_thread_class_asio_first() { return typeid(boost::asio::detail::thread).name(); }

}  // namespace velmora::testing
