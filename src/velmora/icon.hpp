#pragma once
// The program's icon: the tray shows it, and the installer can take it too.
#include "image/image.hpp"

namespace velmora {

// The icon as a size x size RGBA picture: "icon.png" of the web folder scaled with Lanczos filtering,
// or, when that file is missing or unreadable, the drawn one: a dark circle with six connected nodes.
image::Image make_icon_image(int size = 64);

// The icon while an answer is awaited: `icon` with an amber badge in its lower right corner, ringed in
// the disc's colour so that it stands out on light and dark panels alike.
image::Image badge_icon_image(image::Image icon);

// The drawn icon alone.
image::Image draw_icon_image(int size);

}  // namespace velmora
