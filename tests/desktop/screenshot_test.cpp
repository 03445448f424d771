// Screenshots of the recorder's known picture on the real X screen (1920 x 1080).
#include <gtest/gtest.h>

#include <jpeglib.h>

#include "desktop/mouse.hpp"
#include "desktop/screen.hpp"
#include "desktop_testing.hpp"
#include "image/image.hpp"
#include "runtime/runtime.hpp"
#include "tools/base/base.hpp"
#include "util/base64.hpp"

namespace velmora::tools {
namespace {

using desktop::compose_screenshot;
using desktop::grab;
using desktop::Grab;
using desktop::mouse;
using desktop::Screenshot;
using image::Color;
using image::Image;
using platform::ScreenRect;
using namespace velmora::testing;

constexpr Color BG{40, 90, 160, 255};
constexpr Color BLACK{0, 0, 0, 255};
constexpr Color MARKER{0, 140, 255, 255};

// `over` blended onto `under` as the drawing code does.
Color blend(Color over, Color under) {
  auto mix = [&](int s, int d) { return static_cast<std::uint8_t>((s * over.a + d * (255 - over.a) + 127) / 255); };
  return {mix(over.r, under.r), mix(over.g, under.g), mix(over.b, under.b), 255};
}
const Color LINE_ON_BG = blend({255, 40, 40, 60}, BG);
const Color LABEL_ON_BG = blend({255, 255, 255, 190}, BG);

::testing::AssertionResult has_colour(const Image& img, int x, int y, Color want) {
  if (x < 0 || y < 0 || x >= img.width() || y >= img.height()) {
    return ::testing::AssertionFailure() << "(" << x << "," << y << ") is outside the picture";
  }
  const Color got = img.at(x, y);
  if (got.r == want.r && got.g == want.g && got.b == want.b) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << int(got.r) << "," << int(got.g) << ","
                                       << int(got.b) << ", expected " << int(want.r) << "," << int(want.g) << "," << int(want.b);
}

int count_colour(const Image& img, Color want) {
  int count = 0;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      const Color c = img.at(x, y);
      count += c.r == want.r && c.g == want.g && c.b == want.b;
    }
  }
  return count;
}

class Screenshots : public ::testing::Test {
 protected:
  void SetUp() override { register_tools_once(); }
  Recorder recorder;
};

TEST_F(Screenshots, FullScreenAtTheDefaultWidthHasTheGridAndThePointer) {
  platform::move_pointer(960, 540);
  const Screenshot shot = compose_screenshot(grab(), 1280, true, mouse().position());
  const Image& img = shot.picture;
  ASSERT_EQ(img.width(), 1280);
  ASSERT_EQ(img.height(), 720);
  EXPECT_EQ(json::compact(shot.info.to_json()), R"({"origin":[0,0],"size":[1920,1080],"image":[1280,720],"scale":0.6667})");

  // Vertical lines for x = 100 .. 1900 at image columns 66, 133, 200, ..., 1266, one pixel wide.
  std::vector<int> columns;
  for (int x = 100; x < 1920; x += 100) columns.push_back(static_cast<int>(x * (1280.0 / 1920)));
  ASSERT_EQ(columns.size(), 19u);
  EXPECT_EQ(columns[0], 66);
  EXPECT_EQ(columns[1], 133);
  EXPECT_EQ(columns[2], 200);
  EXPECT_EQ(columns.back(), 1266);
  for (int column : columns) {
    EXPECT_TRUE(has_colour(img, column, 410, LINE_ON_BG));
    EXPECT_TRUE(has_colour(img, column + 1, 410, BG));
  }
  // Horizontal lines for y = 100 .. 1000.
  for (int y = 100; y < 1080; y += 100) {
    const int row = static_cast<int>(y * (1280.0 / 1920));
    EXPECT_TRUE(has_colour(img, 700, row, LINE_ON_BG));
    EXPECT_TRUE(has_colour(img, 700, row + 1, BG));
  }

  // The first label's box: (67, 0) to (66 + 7 * 3 + 3, 13) for "100", with red text in it.
  EXPECT_TRUE(has_colour(img, 90, 13, LABEL_ON_BG));
  EXPECT_TRUE(has_colour(img, 91, 13, BG));
  EXPECT_TRUE(has_colour(img, 67, 0, LABEL_ON_BG));
  int ink = 0;
  for (int y = 0; y <= 13; ++y) {
    for (int x = 67; x <= 90; ++x) ink += img.at(x, y).r > 150 && img.at(x, y).g < 120;
  }
  EXPECT_GT(ink, 8);
  // The label of y = 100 sits left on row 67.
  EXPECT_TRUE(has_colour(img, 24, 80, LABEL_ON_BG));
  EXPECT_TRUE(has_colour(img, 25, 80, BG));

  // The pointer at (960, 540) is marked at (640, 360): ring and cross.
  EXPECT_TRUE(has_colour(img, 650, 360, MARKER));
  EXPECT_TRUE(has_colour(img, 630, 360, MARKER));
  EXPECT_TRUE(has_colour(img, 640, 350, MARKER));
  EXPECT_TRUE(has_colour(img, 640, 370, MARKER));
  EXPECT_TRUE(has_colour(img, 635, 355, MARKER));
  EXPECT_TRUE(has_colour(img, 637, 357, BG));
  EXPECT_TRUE(has_colour(img, 651, 360, BG));
}

TEST_F(Screenshots, WithoutTheGridThereAreNoLinesLabelsOrMarker) {
  platform::move_pointer(960, 540);
  const Screenshot shot = compose_screenshot(grab(), 1280, false, mouse().position());
  EXPECT_TRUE(has_colour(shot.picture, 66, 410, BG));
  EXPECT_TRUE(has_colour(shot.picture, 80, 5, BG));
  EXPECT_EQ(count_colour(shot.picture, MARKER), 0);
  EXPECT_EQ(count_colour(shot.picture, LINE_ON_BG), 0);
}

TEST_F(Screenshots, RegionAtFullResolutionWithTheFinerStep) {
  const Screenshot plain = compose_screenshot(grab(ScreenRect{500, 300, 400, 200}), 1280, false, std::nullopt);
  ASSERT_EQ(plain.picture.width(), 400);
  ASSERT_EQ(plain.picture.height(), 200);
  // The recorder's green square at (520, 310) lands at (20, 10) of the region.
  EXPECT_TRUE(has_colour(plain.picture, 20, 10, {0, 200, 0, 255}));
  EXPECT_TRUE(has_colour(plain.picture, 29, 19, {0, 200, 0, 255}));
  EXPECT_TRUE(has_colour(plain.picture, 30, 19, BG));
  EXPECT_TRUE(has_colour(plain.picture, 19, 10, BG));

  const Screenshot shot = compose_screenshot(grab(ScreenRect{500, 300, 400, 200}), 1280, true, std::nullopt);
  EXPECT_EQ(json::compact(shot.info.to_json()), R"({"origin":[500,300],"size":[400,200],"image":[400,200],"scale":1.0})");
  for (int column = 50; column <= 350; column += 50) EXPECT_TRUE(has_colour(shot.picture, column, 180, LINE_ON_BG));
  EXPECT_TRUE(has_colour(shot.picture, 75, 180, BG));
  EXPECT_TRUE(has_colour(shot.picture, 0, 180, BG));  // the region's edge at x = 500 gets no line
  for (int row : {50, 100, 150}) EXPECT_TRUE(has_colour(shot.picture, 390, row, LINE_ON_BG));
}

TEST_F(Screenshots, RegionsOffTheScreenAndOfWidthZero) {
  // Columns left of the screen are black; lines and labels follow the absolute coordinates -100, -50, 0, 50.
  const Screenshot shot = compose_screenshot(grab(ScreenRect{-120, 10, 200, 100}), 1280, true, std::nullopt);
  EXPECT_TRUE(has_colour(shot.picture, 10, 60, BLACK));
  EXPECT_TRUE(has_colour(shot.picture, 20, 60, blend({255, 40, 40, 60}, BLACK)));
  EXPECT_TRUE(has_colour(shot.picture, 70, 60, blend({255, 40, 40, 60}, BLACK)));
  EXPECT_TRUE(has_colour(shot.picture, 119, 60, BLACK));
  EXPECT_TRUE(has_colour(shot.picture, 120, 60, LINE_ON_BG));
  EXPECT_TRUE(has_colour(shot.picture, 121, 60, BG));
  EXPECT_TRUE(has_colour(shot.picture, 51, 13, blend({255, 255, 255, 190}, BLACK)));  // box of "-100": 7 * 4 + 3

  const Grab column = grab(ScreenRect{10, 20, 0, 5});
  EXPECT_EQ(column.picture.width(), 1);
  EXPECT_EQ(column.picture.height(), 5);
  EXPECT_EQ(column.rect.width, 1);
  EXPECT_TRUE(has_colour(column.picture, 0, 4, BG));
}

TEST_F(Screenshots, PointerOutsideTheRegionAndWidthsThatDoNotShrink) {
  platform::move_pointer(960, 540);
  const Screenshot corner = compose_screenshot(grab(ScreenRect{0, 0, 100, 100}), 1280, true, mouse().position());
  EXPECT_EQ(count_colour(corner.picture, MARKER), 0);
  const Screenshot wide = compose_screenshot(grab(), 5000, false, std::nullopt);
  EXPECT_EQ(json::compact(wide.info.to_json()), R"({"origin":[0,0],"size":[1920,1080],"image":[1920,1080],"scale":1.0})");
  EXPECT_THROW(compose_screenshot(grab(), -1, false, std::nullopt), std::invalid_argument);
}

// Monitors of other sizes, on pictures made here.
TEST(ScreenshotScaling, OtherMonitorSizes) {
  const Screenshot laptop = compose_screenshot({Image(1366, 768), {0, 0, 1366, 768}}, 1280, true, std::nullopt);
  EXPECT_EQ(json::compact(laptop.info.to_json()), R"({"origin":[0,0],"size":[1366,768],"image":[1280,719],"scale":0.937})");
  const Screenshot large = compose_screenshot({Image(2560, 1440), {0, 0, 2560, 1440}}, 1280, true, std::nullopt);
  EXPECT_EQ(json::compact(large.info.to_json()), R"({"origin":[0,0],"size":[2560,1440],"image":[1280,720],"scale":0.5})");
  const Color line_on_black = blend({255, 40, 40, 60}, BLACK);
  for (int column = 50; column < 1280; column += 50) EXPECT_TRUE(has_colour(large.picture, column, 510, line_on_black));
  EXPECT_TRUE(has_colour(large.picture, 75, 510, BLACK));
}

// A pointer one pixel left of the rectangle stays unmarked, although (x - left) * scale truncates to 0.
TEST(ScreenshotScaling, PointerJustOutsideAScaledRegion) {
  const auto marker_pixels = [](platform::Point pointer) {
    return count_colour(compose_screenshot({Image(2000, 100), {100, 0, 2000, 100}}, 1000, true, pointer).picture, MARKER);
  };
  EXPECT_EQ(marker_pixels({99, 50}), 0);
  EXPECT_GT(marker_pixels({100, 50}), 10);
}

struct JpegHeader {
  int width = 0, height = 0;
  bool baseline = false;
};

JpegHeader read_jpeg_header(const std::string& bytes) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  JpegHeader header{static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height),
                    !cinfo.progressive_mode && bytes.find("\xFF\xC0") != std::string::npos};
  jpeg_destroy_decompress(&cinfo);
  return header;
}

TEST_F(Screenshots, TheToolReportsTheCaptureAndSendsTheJpeg) {
  const ToolResult full = run_tool("screenshot", Json::object());
  ASSERT_FALSE(full.is_error) << full.text;
  EXPECT_EQ(full.text,
            "Screenshot taken. Screen 1920x1080 px. Captured area origin=(0,0) size=1920x1080; image is scaled x0.6667 "
            "\u2014 read coordinates from the red grid labels (real screen pixels), not from image pixels.");
  ASSERT_EQ(full.images.size(), 1u);
  EXPECT_EQ(full.images[0]["media_type"], "image/jpeg");
  const JpegHeader header = read_jpeg_header(base64::decode(full.images[0]["data"].get<std::string>()).value());
  EXPECT_EQ(header.width, 1280);
  EXPECT_EQ(header.height, 720);
  EXPECT_TRUE(header.baseline);
  EXPECT_EQ(json::compact(full.meta), R"({"origin":[0,0],"size":[1920,1080],"image":[1280,720],"scale":0.6667})");

  const ToolResult region = run_tool("screenshot", {{"region", {"500", 300.7, "400", 200}}, {"grid", "false"}});
  ASSERT_FALSE(region.is_error) << region.text;
  EXPECT_NE(region.text.find("origin=(500,300) size=400x200; image is scaled x1.0 \u2014"), std::string::npos) << region.text;

  const ToolResult column = run_tool("screenshot", {{"region", {10, 20, 0, 5}}});
  EXPECT_EQ(json::compact(column.meta), R"({"origin":[10,20],"size":[1,5],"image":[1,5],"scale":1.0})");

  // The width of the settings comes with each call and stays with it.
  const ToolResult narrow = run_tool("screenshot", {{"max_width", 0}}, {.screenshot_width = 640});
  EXPECT_EQ(json::compact(narrow.meta["image"]), "[640,360]");
  EXPECT_NE(narrow.text.find("scaled x0.3333 "), std::string::npos) << narrow.text;
  EXPECT_EQ(json::compact(run_tool("screenshot", Json::object()).meta["image"]), "[1280,720]");
  const ToolResult asked = run_tool("screenshot", {{"max_width", 960}}, {.screenshot_width = 640});
  EXPECT_EQ(json::compact(asked.meta["image"]), "[960,540]");
}

TEST_F(Screenshots, BadArgumentsEndInErrorResults) {
  for (const Json& args : {Json{{"region", {1, 2, 3}}}, Json{{"region", {"a", 1, 2, 3}}}, Json{{"region", "0 0 5 5"}},
                           Json{{"max_width", -5}}}) {
    const ToolResult result = run_tool("screenshot", args);
    EXPECT_TRUE(result.is_error) << json::compact(args);
    EXPECT_TRUE(result.images.empty());
  }
  EXPECT_TRUE(run_tool("screenshot", {{"region", Json::array()}}).images.size() == 1);  // empty: the whole monitor
}

}  // namespace
}  // namespace velmora::tools
