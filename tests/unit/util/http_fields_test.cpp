// HTTP dates, written for Last-Modified and read from If-Modified-Since; the Origin check the program and
// the relay share.
#include <gtest/gtest.h>

#include <chrono>

#include "util/http_fields.hpp"

namespace velmora::web {
namespace {

using namespace std::chrono;

// The expected text is written out once, so that the writer and the reader cannot agree on a wrong
// form; the leap day's last second then makes the round trip.
TEST(HttpDateTest, WritesAndReadsTheOneCurrentForm) {
  const sys_seconds time = sys_days{1994y / November / 6} + 8h + 49min + 37s;
  EXPECT_EQ(http_date(time), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), time);
  const sys_seconds leap = sys_days{2024y / February / 29} + 23h + 59min + 59s;
  EXPECT_EQ(parse_http_date(http_date(leap)), leap);
}

TEST(HttpDateTest, AnythingElseIsUnreadable) {
  // The older forms of RFC 850 and asctime are refused too. 30 Feb 2023 carries the weekday of 2
  // March, the day it would roll over to, so the weekday cannot be what gives it away.
  for (const char* text : {"", "yesterday", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
                           "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nov 1994 08:49:37 GMT trailing",
                           "Sun, 06 Foo 1994 08:49:37 GMT", "Thu, 30 Feb 2023 00:00:00 GMT",
                           "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 06 Nov 1994 08:61:00 GMT"})
    EXPECT_EQ(parse_http_date(text), std::nullopt) << text;
}

TEST(SameOriginTest, OnlyTheHostAskedForOrNoOrigin) {
  struct Case {
    const char* origin;
    const char* host;
    bool same;
  };
  // The host is compared without regard to case and together with its port, and a missing port is
  // not filled in. The scheme may be http or https but must be there: the bare "pc.local:8765" is
  // refused. An empty origin passes, while the text "null" does not.
  for (const Case& c : {Case{"", "pc.local:8765", true}, Case{"http://pc.local:8765", "pc.local:8765", true},
                        Case{"https://PC.Local:8765", "pc.local:8765", true},
                        Case{"http://pc.local:8766", "pc.local:8765", false}, Case{"http://pc.local", "pc.local:8765", false},
                        Case{"http://evil.test", "pc.local:8765", false}, Case{"pc.local:8765", "pc.local:8765", false},
                        Case{"null", "pc.local:8765", false}})
    EXPECT_EQ(same_origin(c.origin, c.host), c.same) << c.origin << " for " << c.host;
}

}  // namespace
}  // namespace velmora::web
