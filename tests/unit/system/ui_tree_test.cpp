// ui_tree, ui_click's selection and window_text over a tree of fake elements.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tools/desktop/ui_tools.hpp"

namespace velmora::tools {
namespace {

// Entries in TREE are filled by position, and the {} initialisers let one stop after the last
// field it needs. A broken entry has to spell out every field before the flag.
struct Node {
  std::string type{}, name{}, id{};
  platform::ScreenRect rect{};
  std::vector<Node> children{};
  std::string value{}, document{};
  // Makes the type, name, id and bounds throw, while children, value and document text still
  // answer.
  bool broken = false;
};

// Holds a reference to its Node, and children() makes elements that point into the parent's
// vector. The Node tree must therefore outlive every element made from it; a temporary Node would
// leave the reference dangling.
class FakeElement : public platform::UiElement {
 public:
  explicit FakeElement(const Node& node) : node_(node) {}
  std::string name() override { return check().name; }
  std::string control_type() override { return check().type; }
  std::string automation_id() override { return check().id; }
  platform::ScreenRect bounds() override { return check().rect; }
  std::vector<std::unique_ptr<platform::UiElement>> children() override {
    std::vector<std::unique_ptr<platform::UiElement>> list;
    for (const Node& child : node_.children) list.push_back(std::make_unique<FakeElement>(child));
    return list;
  }
  std::string value() override { return node_.value; }
  std::string document_text() override { return node_.document; }

 private:
  const Node& check() {
    if (node_.broken) throw std::runtime_error("element not available");
    return node_;
  }
  const Node& node_;
};

// Rectangles are left, top, width, height. The odd window size and the negative pane position pin
// the rounding of centres: 801x601 at 0,0 gives 400,300, and 10x10 at -11,-5 gives -6,0.
const Node TREE = {
    "Window", "Editor", "main", {0, 0, 801, 601},
    {{"MenuBar", "", "", {0, 0, 800, 20},
      {{"MenuItem", "File", "file", {0, 0, 40, 20}}, {"MenuItem", "Book", "", {40, 0, 40, 20}}}},
     {"Pane", "", "", {-11, -5, 10, 10},
      {{"Button", "OK", "ok", {100, 500, 80, 30}},
       {"RadioButton", "Cookies", "", {200, 500, 80, 30}},
       {"Edit", "Name", "name", {10, 40, 200, 20}, {}, ""},
       {"Document", "Body", "", {10, 80, 400, 300}, {}, "", "line one\nline two"},
       {"Text", "Label", "", {10, 10, 10, 10}},
       {"Text", "", "", {10, 10, 10, 10}},
       {"Button", "", "", {}, {}, "", "", true}}}}};

TEST(UiTree, LinesWithIndentCentresAndErrorLines) {
  FakeElement root(TREE);
  EXPECT_EQ(ui_tree_text(root, 4, "", 300),
            "[Window] 'Editor' id='main' center=400,300\n"
            "  [MenuBar] '' id='' center=400,10\n"
            "    [MenuItem] 'File' id='file' center=20,10\n"
            "    [MenuItem] 'Book' id='' center=60,10\n"
            "  [Pane] '' id='' center=-6,0\n"
            "    [Button] 'OK' id='ok' center=140,515\n"
            "    [RadioButton] 'Cookies' id='' center=240,515\n"
            "    [Edit] 'Name' id='name' center=110,50\n"
            "    [Document] 'Body' id='' center=210,230\n"
            "    [Text] 'Label' id='' center=15,15\n"
            "    [Text] '' id='' center=15,15\n"
            "    <err element not available>");
  // Depth 0 is the root alone.
  EXPECT_EQ(ui_tree_text(root, 0, "", 300), "[Window] 'Editor' id='main' center=400,300");
  EXPECT_EQ(ui_tree_text(root, 4, "", 0), "... stopped at limit 0");
  EXPECT_EQ(ui_tree_text(root, 4, "", 2),
            "[Window] 'Editor' id='main' center=400,300\n  [MenuBar] '' id='' center=400,10\n... stopped at limit 2");
  // The filter finds "button" inside the type in any case, so RadioButton matches too. Matches
  // keep the indent of their depth though their parents are not printed, and the error line comes
  // through whatever the filter is.
  EXPECT_EQ(ui_tree_text(root, 4, "BUTTON", 300),
            "    [Button] 'OK' id='ok' center=140,515\n    [RadioButton] 'Cookies' id='' center=240,515\n"
            "    <err element not available>");
  EXPECT_EQ(ui_tree_text(root, 4, "nothing", 300), "    <err element not available>");
  // Depth 1 ends at the Pane, so the broken button below it is not read and no error line appears.
  EXPECT_EQ(ui_tree_text(root, 1, "nothing", 300), "(empty)");
}

// The index counts matches in tree order: "ok" is inside "Book", "OK" and "Cookies", giving 0, 1
// and 2, and index 3 throws. Asking for type Button passes over the MenuItem "Book".
TEST(UiClick, SelectsByContainedOrExactNameTypeAndIndex) {
  FakeElement root(TREE);
  EXPECT_EQ(find_ui_element(root, "ok", std::nullopt, 0, false)->name(), "Book");
  EXPECT_EQ(find_ui_element(root, "ok", std::nullopt, 1, false)->name(), "OK");
  EXPECT_EQ(find_ui_element(root, "ok", std::nullopt, 2, false)->name(), "Cookies");
  EXPECT_EQ(find_ui_element(root, "ok", std::string("Button"), 0, false)->name(), "OK");
  EXPECT_EQ(find_ui_element(root, "OK", std::nullopt, 0, true)->name(), "OK");
  // An exact name is compared with its case, unlike a contained one.
  EXPECT_THROW(find_ui_element(root, "ok", std::nullopt, 0, true), std::runtime_error);
  EXPECT_THROW(find_ui_element(root, "ok", std::nullopt, 3, false), std::runtime_error);
}

// The flag adds the Text labels, and the one without a name is left out. An Edit with an empty
// value still gets its heading, followed by a blank line.
TEST(WindowText, EditsDocumentsAndLabels) {
  FakeElement root(TREE);
  EXPECT_EQ(window_text_of(root, true),
            "--- [Edit] 'Name'\n\n--- [Document] 'Body'\nline one\nline two\n[Text] Label");
  EXPECT_EQ(window_text_of(root, false), "--- [Edit] 'Name'\n\n--- [Document] 'Body'\nline one\nline two");
  // A button's name does not count as window text, so this window yields the placeholder message.
  const Node bare = {"Window", "w", "", {}, {{"Button", "b", "", {}}}};
  FakeElement empty(bare);
  EXPECT_EQ(window_text_of(empty, true), "(no text controls found)");
}

}  // namespace
}  // namespace velmora::tools
