#include "util/failure.hpp"

#include <boost/core/demangle.hpp>
#include <typeinfo>

namespace velmora {

std::string exception_kind(const std::exception& error) {
  std::string name = boost::core::demangle(typeid(error).name());
  if (auto angle = name.find('<'); angle != std::string::npos) name.erase(angle);
  if (auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

std::string describe_failure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return exception_kind(e) + ": " + e.what();
  } catch (...) {
    return "unknown: ";
  }
}

}  // namespace velmora
