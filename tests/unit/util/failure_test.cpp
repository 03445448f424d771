#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>
#include <stdexcept>

#include "util/failure.hpp"

namespace velmora {
namespace {

// What the owner reads in "Сервер не запустился: ..." and what a tool's failure tells the model.
TEST(FailureMessage, BoostSystemErrorsLoseTheirSourceLocation) {
  static constexpr boost::source_location where = BOOST_CURRENT_LOCATION;
  const boost::system::error_code in_use(EADDRINUSE, boost::system::generic_category(), &where);
  const boost::system::error_code plain(EADDRINUSE, boost::system::generic_category());
  const std::string expected = "bind: " + in_use.message();
  struct Case {
    std::exception_ptr failure;
    std::string message;
  } cases[] = {
      {std::make_exception_ptr(boost::system::system_error(in_use, "bind")), expected},
      {std::make_exception_ptr(boost::system::system_error(plain, "bind")), expected},
      // Another exception keeps its text, brackets and all.
      {std::make_exception_ptr(std::runtime_error("bind: x [generic:98 at a.cpp:1]")),
       "bind: x [generic:98 at a.cpp:1]"},
  };
  for (const Case& c : cases) {
    try {
      std::rethrow_exception(c.failure);
    } catch (const std::exception& e) {
      EXPECT_EQ(failure_message(e), c.message) << e.what();
    }
  }
  EXPECT_EQ(describe_failure(cases[0].failure), "system_error: " + expected);
}

}  // namespace
}  // namespace velmora
