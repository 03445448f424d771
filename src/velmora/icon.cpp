#include "velmora/icon.hpp"

#include <array>
#include <exception>
#include <utility>

#include "server/web_folder.hpp"
#include "util/files.hpp"

namespace velmora {

namespace {
using image::Color;
using image::Paint;

constexpr Color DISC{18, 26, 44, 255};
constexpr Color RIM{80, 200, 255, 255};
constexpr Color LINK{60, 140, 220, 160};
constexpr Color NODE{90, 220, 255, 255};
constexpr Color BADGE{255, 170, 0, 255};
// Where the nodes sit, as fractions of the size.
constexpr std::array<std::pair<double, double>, 6> NODES{
    {{0.3, 0.35}, {0.5, 0.25}, {0.7, 0.35}, {0.35, 0.6}, {0.65, 0.6}, {0.5, 0.78}}};
}  // namespace

image::Image draw_icon_image(int size) {
  image::Image icon(size, size, 4);  // fully transparent
  // Every colour is written as it is (Paint::replace): the links keep their own alpha over the disc.
  image::fill_ellipse(icon, 1, 1, size - 2, size - 2, DISC, Paint::replace);
  image::draw_ellipse(icon, 1, 1, size - 2, size - 2, RIM, 2, Paint::replace);
  std::array<std::pair<int, int>, NODES.size()> nodes;
  for (std::size_t i = 0; i < NODES.size(); ++i)  // cut towards zero to a whole pixel
    nodes[i] = {static_cast<int>(NODES[i].first * size), static_cast<int>(NODES[i].second * size)};
  for (std::size_t i = 0; i < nodes.size(); ++i)
    for (std::size_t j = i + 1; j < nodes.size(); ++j)
      image::draw_line(icon, nodes[i].first, nodes[i].second, nodes[j].first, nodes[j].second, LINK, 1, Paint::replace);
  for (const auto& [x, y] : nodes) image::fill_ellipse(icon, x - 4, y - 4, x + 4, y + 4, NODE, Paint::replace);
  return icon;
}

image::Image badge_icon_image(image::Image icon) {
  const int size = icon.width();
  const int from = size * 9 / 16;
  image::fill_ellipse(icon, from, from, size - 1, size - 1, DISC, Paint::replace);
  image::fill_ellipse(icon, from + size / 16, from + size / 16, size - 1 - size / 16, size - 1 - size / 16, BADGE,
                      Paint::replace);
  return icon;
}

image::Image make_icon_image(int size) {
  try {
    const std::string png = read_file(server::app_icon_path());
    return image::resize_lanczos(image::decode_png(png).with_channels(4), size, size);
  } catch (const std::exception&) {
    return draw_icon_image(size);  // no icon.png, or one that cannot be read
  }
}

}  // namespace velmora
