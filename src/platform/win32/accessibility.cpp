// The accessibility tree through UI Automation's client interface: a window's element from its handle,
// children through the control view, the Value and Text patterns for text. COM objects of a
// single-threaded apartment belong to their thread, so each thread has its own client (the tools run
// on the GUI executor, whose thread initialises COM).
#include "platform/accessibility.hpp"

#include <windows.h>
#include <wrl/client.h>
#include <uiautomationclient.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "platform/win32/control_types.hpp"
#include "platform/win32/uia_text_pattern.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform {
namespace {

using Microsoft::WRL::ComPtr;

void check_uia(HRESULT result, const char* action) {
  if (SUCCEEDED(result)) return;
  // UI Automation's most frequent failure (UIA_E_ELEMENTNOTAVAILABLE) has no system text: the element
  // went away meanwhile.
  if (result == static_cast<HRESULT>(0x80040201)) {
    throw std::runtime_error(std::string(action) + " failed: the element is no longer available");
  }
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  throw std::runtime_error(std::string(action) + " failed: " + win32::error_text(static_cast<DWORD>(result)) + " (" +
                           code + ")");
}

struct FreeBstr {
  void operator()(wchar_t* text) const { SysFreeString(text); }
};

// The text a property getter hands over as a BSTR, which is freed whatever happens.
template <class Getter>
std::string uia_text(Getter get, const char* action) {
  BSTR raw = nullptr;
  const HRESULT result = get(&raw);
  const std::unique_ptr<wchar_t, FreeBstr> text(raw);
  check_uia(result, action);
  return text ? to_utf8(std::wstring_view(text.get(), SysStringLen(text.get()))) : std::string();
}

struct UiaClient {
  IUIAutomation* automation = nullptr;
  IUIAutomationTreeWalker* control_view = nullptr;
};

// This thread's client, made on first use; a system without UI Automation is asked again next time.
// Never released: at the thread's end COM may be gone already.
UiaClient& uia_client() {
  thread_local UiaClient client;
  if (client.automation) return client;
  ComPtr<IUIAutomation> automation;
  const HRESULT made = CoCreateInstance(__uuidof(CUIAutomation), nullptr, CLSCTX_INPROC_SERVER,
                                        IID_PPV_ARGS(automation.GetAddressOf()));
  if (made == REGDB_E_CLASSNOTREG) throw std::runtime_error("UI Automation is not available on this system");
  check_uia(made, "starting UI Automation");
  ComPtr<IUIAutomationTreeWalker> walker;
  check_uia(automation->get_ControlViewWalker(walker.GetAddressOf()), "starting UI Automation");
  client.control_view = walker.Detach();
  client.automation = automation.Detach();
  return client;
}

class UiaElement : public UiElement {
 public:
  explicit UiaElement(ComPtr<IUIAutomationElement> element) : element_(std::move(element)) {}

  std::string name() override {
    return uia_text([&](BSTR* out) { return element_->get_CurrentName(out); }, "reading the name");
  }

  std::string control_type() override {
    CONTROLTYPEID id = 0;
    check_uia(element_->get_CurrentControlType(&id), "reading the control type");
    return win32::control_type_name(id);
  }

  std::string automation_id() override {
    return uia_text([&](BSTR* out) { return element_->get_CurrentAutomationId(out); }, "reading the automation id");
  }

  // Elements out of sight (the items of a closed menu, rows scrolled away) get an empty rectangle.
  ScreenRect bounds() override {
    BOOL offscreen = FALSE;
    check_uia(element_->get_CurrentIsOffscreen(&offscreen), "reading the visibility");
    if (offscreen) return {};
    RECT r{};
    check_uia(element_->get_CurrentBoundingRectangle(&r), "reading the rectangle");
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
  }

  std::vector<std::unique_ptr<UiElement>> children() override {
    IUIAutomationTreeWalker& walker = *uia_client().control_view;
    std::vector<std::unique_ptr<UiElement>> list;
    ComPtr<IUIAutomationElement> child;
    check_uia(walker.GetFirstChildElement(element_.Get(), child.GetAddressOf()), "listing the children");
    while (child) {
      ComPtr<IUIAutomationElement> next;
      check_uia(walker.GetNextSiblingElement(child.Get(), next.GetAddressOf()), "listing the children");
      list.push_back(std::make_unique<UiaElement>(std::move(child)));
      child = std::move(next);
    }
    return list;
  }

  std::string value() override {
    ComPtr<IUIAutomationValuePattern> pattern;
    check_uia(element_->GetCurrentPatternAs(UIA_ValuePatternId, IID_PPV_ARGS(pattern.GetAddressOf())),
              "reading the value");
    if (!pattern) return {};
    return uia_text([&](BSTR* out) { return pattern->get_CurrentValue(out); }, "reading the value");
  }

  std::string document_text() override {
    ComPtr<IUIAutomationTextPattern> pattern;
    check_uia(element_->GetCurrentPatternAs(UIA_TextPatternId, IID_PPV_ARGS(pattern.GetAddressOf())),
              "reading the text");
    if (!pattern) return {};
    ComPtr<IUIAutomationTextRange> document;
    check_uia(pattern->get_DocumentRange(document.GetAddressOf()), "reading the text");
    if (!document) return {};
    return uia_text([&](BSTR* out) { return document->GetText(-1, out); }, "reading the text");  // -1: all of it
  }

 private:
  ComPtr<IUIAutomationElement> element_;
};

}  // namespace

std::unique_ptr<UiElement> window_element(std::uint64_t handle) {
  const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
  if (!IsWindow(window)) throw std::runtime_error("the window is gone");
  ComPtr<IUIAutomationElement> element;
  check_uia(uia_client().automation->ElementFromHandle(window, element.GetAddressOf()), "finding the window's element");
  if (!element) throw std::runtime_error("the window has no UI Automation element");
  return std::make_unique<UiaElement>(std::move(element));
}

}  // namespace velmora::platform
