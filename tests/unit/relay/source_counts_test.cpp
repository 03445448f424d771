// The relay's counts per source address: a limit per source within its minute, IPv6 hosts by their /64,
// loopback (a proxy in front) not counted, and a bounded table.
#include <gtest/gtest.h>

#include "relay/source_counts.hpp"

namespace velmora::relay {
namespace {

using boost::asio::ip::make_address;
using std::chrono::seconds;

TEST(SourceCounts, EachSourceHasItsLimitWithinItsMinute) {
  SourceCounts counts;
  const auto start = SourceCounts::Clock::now();
  const auto stranger = make_address("203.0.113.7"), owner = make_address("198.51.100.2");
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(counts.below(stranger, 3, start));
    counts.add(stranger, start);
  }
  EXPECT_FALSE(counts.below(stranger, 3, start + seconds(59)));
  EXPECT_TRUE(counts.below(owner, 3, start + seconds(59)));
  EXPECT_TRUE(counts.below(stranger, 3, start + seconds(60)));  // a new minute
}

TEST(SourceCounts, AnIpv6HostCountsByItsNetworkAndLoopbackNotAtAll) {
  SourceCounts counts;
  const auto now = SourceCounts::Clock::now();
  counts.add(make_address("2001:db8:1:2::1"), now);
  EXPECT_FALSE(counts.below(make_address("2001:db8:1:2:ffff::9"), 1, now));
  EXPECT_TRUE(counts.below(make_address("2001:db8:1:3::1"), 1, now));
  counts.add(make_address("::ffff:203.0.113.7"), now);
  EXPECT_FALSE(counts.below(make_address("203.0.113.7"), 1, now));
  for (auto loopback : {make_address("127.0.0.1"), make_address("::1")}) {
    for (int i = 0; i < 10; ++i) counts.add(loopback, now);
    EXPECT_TRUE(counts.below(loopback, 1, now));
  }
}

TEST(SourceCounts, TheTableKeepsAtMostItsSourcesAndMakesRoomAsMinutesEnd) {
  SourceCounts counts(4);
  const auto start = SourceCounts::Clock::now();
  for (int i = 0; i < 10; ++i) counts.add(make_address("203.0.113." + std::to_string(i)), start);
  EXPECT_EQ(counts.sources(), 4u);
  // A source beyond them is not held back by address (the limits per PC still hold).
  EXPECT_TRUE(counts.below(make_address("203.0.113.9"), 1, start));
  counts.add(make_address("198.51.100.1"), start + seconds(61));
  EXPECT_FALSE(counts.below(make_address("198.51.100.1"), 1, start + seconds(61)));
  EXPECT_EQ(counts.sources(), 1u);
}

}  // namespace
}  // namespace velmora::relay
