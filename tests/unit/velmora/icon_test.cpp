// The program's icon: icon.png of the web folder when it can be read, else the drawn picture.
#include <gtest/gtest.h>

#include "image/image.hpp"
#include "support.hpp"
#include "velmora/icon.hpp"

namespace velmora {
namespace {

using image::Color;

bool same(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }
std::string text_of(Color c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ", " +
         std::to_string(c.a) + ")";
}

// A few pixels of each shape at 64 px. The link keeps its own alpha of 160 over the disc: colours are
// written, not blended.
TEST(Icon, DrawnIsADarkCircleWithSixConnectedNodes) {
  const image::Image icon = draw_icon_image(64);
  ASSERT_EQ(icon.width(), 64);
  ASSERT_EQ(icon.height(), 64);
  ASSERT_EQ(icon.channels(), 4);
  const struct {
    int x, y;
    Color color;
  } cases[] = {
      {0, 0, {0, 0, 0, 0}},             // outside the circle: transparent
      {63, 63, {0, 0, 0, 0}},
      {31, 1, {80, 200, 255, 255}},     // the rim, 2 px wide inside the box (1, 1)-(62, 62)
      {31, 2, {80, 200, 255, 255}},
      {32, 57, {18, 26, 44, 255}},      // the disc
      {27, 38, {60, 140, 220, 160}},    // the link between (22, 38) and (41, 38)
      {19, 22, {90, 220, 255, 255}},    // each node, and 4 px around its centre
      {32, 16, {90, 220, 255, 255}},
      {44, 22, {90, 220, 255, 255}},
      {22, 38, {90, 220, 255, 255}},
      {41, 38, {90, 220, 255, 255}},
      {32, 49, {90, 220, 255, 255}},
      {36, 49, {90, 220, 255, 255}},
      {32, 45, {90, 220, 255, 255}},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(same(icon.at(c.x, c.y), c.color))
        << "(" << c.x << ", " << c.y << ") is " << text_of(icon.at(c.x, c.y)) << ", not " << text_of(c.color);
}

class IconFile : public ::testing::Test {
 protected:
  const test::TempDir web_;
  const test::ScopedEnv web_dir_{"VELMORA_WEB_DIR", web_.text()};
};

TEST_F(IconFile, IsScaledToTheSize) {
  image::Image square(16, 16, 4);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) square.put(x, y, x < 8 ? Color{255, 0, 0, 255} : Color{0, 0, 255, 255}, image::Paint::replace);
  web_.write("icon.png", image::encode_png(square));
  const image::Image icon = make_icon_image(64);
  ASSERT_EQ(icon.width(), 64);
  ASSERT_EQ(icon.height(), 64);
  ASSERT_EQ(icon.channels(), 4);
  EXPECT_TRUE(same(icon.at(8, 32), {255, 0, 0, 255})) << text_of(icon.at(8, 32));
  EXPECT_TRUE(same(icon.at(56, 32), {0, 0, 255, 255})) << text_of(icon.at(56, 32));
}

// A file that is no PNG, and no file at all: the drawing.
TEST_F(IconFile, MissingOrUnreadableGivesTheDrawing) {
  const image::Image drawn = draw_icon_image(64);
  const auto bytes = [](const image::Image& i) { return std::string(i.data(), i.data() + i.stride() * i.height()); };
  EXPECT_EQ(bytes(make_icon_image(64)), bytes(drawn));
  web_.write("icon.png", "\x89PNG\r\n\x1a\n but the rest is not");
  EXPECT_EQ(bytes(make_icon_image(64)), bytes(drawn));
}

}  // namespace
}  // namespace velmora
