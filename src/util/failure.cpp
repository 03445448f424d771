#include "util/failure.hpp"

#include <boost/core/demangle.hpp>
#include <boost/system/system_error.hpp>
#include <typeinfo>

namespace velmora {

std::string exception_kind(const std::exception& error) {
  std::string name = boost::core::demangle(typeid(error).name());
  if (auto angle = name.find('<'); angle != std::string::npos) name.erase(angle);
  if (auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

std::string failure_message(const std::exception& error) {
  std::string text = error.what();
  if (const auto* system = dynamic_cast<const boost::system::system_error*>(&error)) {
    if (auto at = text.find(" [" + system->code().to_string()); at != std::string::npos) text.erase(at);
  }
  return text;
}

std::string describe_failure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return exception_kind(e) + ": " + failure_message(e);
  } catch (...) {
    return "unknown: ";
  }
}

}  // namespace velmora
