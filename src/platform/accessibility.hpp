#pragma once
// The accessibility tree of a window: elements with names, control types, ids, rectangles and text.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/screen.hpp"

namespace velmora::platform {

// One element of the tree. Every reading may throw std::runtime_error (an element that went away).
class UiElement {
 public:
  virtual ~UiElement() = default;
  virtual std::string name() = 0;
  // The control type name without suffix: "Button", "Edit", "Document", "Text", "Hyperlink"...
  virtual std::string control_type() = 0;
  virtual std::string automation_id() = 0;
  // left, top, width, height in desktop coordinates.
  virtual ScreenRect bounds() = 0;
  virtual std::vector<std::unique_ptr<UiElement>> children() = 0;
  // The value of an editable element, and the whole text of a text element ("" when absent).
  virtual std::string value() = 0;
  virtual std::string document_text() = 0;
};

// The element of a top-level window. Throws std::runtime_error when the accessibility service is not
// there or does not know the window.
std::unique_ptr<UiElement> window_element(std::uint64_t handle);

}  // namespace velmora::platform
