#pragma once
#include <string>

namespace velmora {

// Seconds since the epoch with a fraction.
double now_seconds();
// The local time as "2025-03-07 14:05:09,042" (the log's form).
std::string local_timestamp_ms();
// A time (seconds since the epoch) in local time with a strftime format.
std::string format_local(double seconds, const char* format);

}  // namespace velmora
