/*
 * Reads the system clock and turns epoch times into local-time text. Both formatters share one
 * helper that hides the platforms' different conversion calls.
 */
#include "util/time.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace velmora {

namespace {
std::tm local_tm(std::time_t t) {
  std::tm out{};
#ifdef _WIN32
  // Windows takes the result first, POSIX the time.
  localtime_s(&out, &t);
#else
  localtime_r(&t, &out);
#endif
  return out;
}
}  // namespace

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string format_local(double seconds, const char* format) {
  std::tm tm = local_tm(static_cast<std::time_t>(seconds));
  char buf[128];
  std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  // strftime returns 0 when the text does not fit, so an overlong result comes back empty.
  return std::string(buf, n);
}

std::string local_timestamp_ms() {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm = local_tm(system_clock::to_time_t(now));
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  // Starts on strftime's terminator; 42 ms appends ",042".
  std::snprintf(buf + n, sizeof buf - n, ",%03d", static_cast<int>(ms));
  return buf;
}

}  // namespace velmora
