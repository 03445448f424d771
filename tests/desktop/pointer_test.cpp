// The pointer on a screen whose size is no power of two: every pixel of a row and of a column is
// reached exactly, the last ones too.
#include <gtest/gtest.h>

#include "platform/input.hpp"

namespace velmora::platform {
namespace {

constexpr int WIDTH = 1366, HEIGHT = 771;  // the SCREEN of this test program

TEST(Pointer, ReachesEveryPixelOfARowAndAColumn) {
  std::vector<Point> missed;
  const auto visit = [&](Point asked) {
    move_pointer(asked.x, asked.y);
    const Point landed = pointer_position();
    if (landed.x != asked.x || landed.y != asked.y) missed.push_back(asked);
  };
  for (int x = 0; x < WIDTH; ++x) visit({x, HEIGHT - 1 - x % HEIGHT});
  for (int y = 0; y < HEIGHT; ++y) visit({WIDTH - 1 - y, y});
  ASSERT_TRUE(missed.empty()) << missed.size() << " pixels missed, the first at (" << missed.front().x << ","
                              << missed.front().y << ")";
}

}  // namespace
}  // namespace velmora::platform
