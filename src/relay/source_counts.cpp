#include "relay/source_counts.hpp"

#include "util/connection_caps.hpp"

namespace velmora::relay {

namespace {
constexpr auto MINUTE = std::chrono::minutes(1);
}

SourceCounts::Minute* SourceCounts::minute_of(const boost::asio::ip::address& source, Clock::time_point now) {
  const boost::asio::ip::address counted = counted_address(source);
  if (counted.is_loopback()) return nullptr;
  auto found = by_source_.find(counted);
  if (found == by_source_.end()) {
    if (by_source_.size() >= max_sources_)
      std::erase_if(by_source_, [&](const auto& entry) { return now - entry.second.start >= MINUTE; });
    if (by_source_.size() >= max_sources_) return nullptr;
    found = by_source_.emplace(counted, Minute{now, 0}).first;
  }
  Minute& minute = found->second;
  if (now - minute.start >= MINUTE) minute = Minute{now, 0};
  return &minute;
}

bool SourceCounts::below(const boost::asio::ip::address& source, std::size_t limit, Clock::time_point now) {
  Minute* minute = minute_of(source, now);
  return !minute || minute->count < limit;
}

void SourceCounts::add(const boost::asio::ip::address& source, Clock::time_point now) {
  if (Minute* minute = minute_of(source, now)) ++minute->count;
}

}  // namespace velmora::relay
