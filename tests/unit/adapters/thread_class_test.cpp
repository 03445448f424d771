// The standard library's <thread> first (on MinGW it brings <pthread.h>), then Asio.
#include <thread>
// (keep this order)
#include <boost/asio/detail/thread.hpp>
#include <gtest/gtest.h>

namespace velmora::testing {
const char* asio_thread_class_asio_first();
}

// Every io_context joins its timer and resolver threads through Asio's inline code. Were the thread
// class to depend on the include order, files would disagree on its layout and a destroyed
// io_context would wait on garbage handles: the adapters' loops of streams hung that way on Windows.
TEST(AsioBuild, OneThreadClassWhateverTheIncludeOrder) {
  EXPECT_STREQ(velmora::testing::asio_thread_class_asio_first(), typeid(boost::asio::detail::thread).name());
}
