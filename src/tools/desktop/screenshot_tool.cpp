// The screenshot tool: the model's view of the screen, with the grid that maps it to screen pixels.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "desktop/screen.hpp"
#include "tools/base/base.hpp"
#include "tools/desktop/register.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace velmora::tools {
namespace {

constexpr int SCREENSHOT_QUALITY = 70;

// One region value as an int: numbers cut towards zero, texts only when they spell a whole number.
int region_value(const Json& value) {
  // NaN stands for "no usable number". It stays for booleans, nulls, nested values and texts that
  // do not fit, so one check below rejects them all.
  double number = std::numeric_limits<double>::quiet_NaN();
  if (value.is_number()) {
    // Cuts 12.9 to 12 and -3.7 to -3.
    number = std::trunc(value.get<double>());
  } else if (value.is_string()) {
    const std::string spelled = text::trim(value.get<std::string>());
    // At most one leading sign is skipped and digits must follow it: "+15" passes, while "-"
    // alone, "1.5" and "--2" do not.
    const std::size_t sign = !spelled.empty() && (spelled[0] == '+' || spelled[0] == '-') ? 1 : 0;
    if (spelled.size() > sign && spelled.find_first_not_of("0123456789", sign) == std::string::npos) {
      // Parsed as a double so that "99999999999" reaches the range check below instead of
      // overflowing an int.
      number = std::stod(spelled);
    }
  }
  // Written as a negated "inside the range", because comparisons with NaN are false; testing for
  // "outside the range" would let NaN through to the cast.
  if (!(number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())) {
    throw ArgumentError("region: " + json::compact(value) + " is not a whole number of pixels");
  }
  return static_cast<int>(number);
}

// Null and an empty list both mean that no region was asked for. Values are converted before they
// are counted, so a list that has a bad value and the wrong length is reported for the value.
std::optional<platform::ScreenRect> region_of(const Json& region) {
  if (region.is_null() || (region.is_array() && region.empty())) return std::nullopt;
  if (!region.is_array()) throw ArgumentError("region: expected [x, y, width, height]");
  std::vector<int> values;
  for (const Json& value : region) values.push_back(region_value(value));
  if (values.size() != 4) throw ArgumentError("region: expected 4 values, got " + std::to_string(values.size()));
  return platform::ScreenRect{values[0], values[1], values[2], values[3]};
}

// Captures the screen and returns three things: a text that tells the model which area it sees,
// the JPEG itself, and the capture's details as meta.
ToolResult screenshot(const Args& a) {
  const std::int64_t requested = a.is_null("max_width") ? 0 : a.integer("max_width");
  // A missing or null max_width and an explicit 0 all fall back to the width in the call's
  // context.
  const std::int64_t max_width = requested != 0 ? requested : a.context().screenshot_width;
  if (max_width > std::numeric_limits<int>::max()) throw ArgumentError("max_width: too large");
  const std::optional<platform::ScreenRect> region = region_of(a["region"]);
  const desktop::JpegShot shot =
      desktop::screenshot_jpeg(static_cast<int>(max_width), SCREENSHOT_QUALITY, a.boolean("grid"), region);
  const desktop::ScreenSize screen = desktop::screen_size();
  // The text reports the area actually captured, taken from the shot and not from the request. For
  // a region at (100,200) of 400x300 that was captured as asked, it reads origin=(100,200)
  // size=400x300.
  const platform::ScreenRect& rect = shot.info.rect;

  ToolResult result("Screenshot taken. Screen " + std::to_string(screen.width) + "x" + std::to_string(screen.height) +
                    " px. Captured area origin=(" + std::to_string(rect.left) + "," + std::to_string(rect.top) +
                    ") size=" + std::to_string(rect.width) + "x" + std::to_string(rect.height) +
                    "; image is scaled x" + value_text(Json(shot.info.scale)) +
                    " \u2014 read coordinates from the red grid labels (real screen pixels), not from image pixels.");
  // The image is sent as base64 because JSON strings cannot carry raw JPEG bytes. It stays out of
  // the text, which is the only part that call in run.cpp shortens.
  result.images.push_back({{"media_type", "image/jpeg"}, {"data", base64::encode(shot.jpeg)}});
  result.meta = shot.info.to_json();
  return result;
}

}  // namespace

// The null defaults for region and max_width are what screenshot reads as "not given"; the grid is
// on unless the model turns it off.
void register_screenshot_tool() {
  tool({.name = "screenshot",
        .description = "Take a screenshot of the PC screen and SEE it (vision). The image has a red coordinate grid "
                       "labelled in REAL screen pixels \u2014 use those numbers for mouse tools. Use region to zoom "
                       "into a part of the screen at full resolution (e.g. to read small text). Always take a fresh "
                       "screenshot after actions that change the screen before deciding the next click.",
        .params = {param("region",
                         {{"type", "array"}, {"items", {{"type", "integer"}}}, {"minItems", 4}, {"maxItems", 4},
                          {"description", "Optional [x, y, width, height] in real screen pixels to capture only that area."}},
                         nullptr),
                   param("grid", {{"type", "boolean"}, {"description", "Draw the coordinate grid (default true)."}}, true),
                   param("max_width",
                         {{"type", "integer"}, {"description", "Downscale the image to this width (default from settings)."}},
                         nullptr)},
        .func = screenshot,
        .risk = 0,
        .gui = true,
        .title = "Снимок экрана"});
}

}  // namespace velmora::tools
