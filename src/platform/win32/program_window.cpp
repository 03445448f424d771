// The program window: a plain top-level window whose client area holds a WebView2 browser, started
// from the installed runtime directly (webview2_runtime.hpp). Everything happens on the thread that made
// the window: requests from other threads are posted to it as private messages.
#include "platform/program_window.hpp"

#include <cstdio>
#include <memory>

#include "platform/win32/webview2_objects.hpp"
#include "platform/win32/webview2_runtime.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform {

namespace {

namespace webview2 = win32::webview2;

// Builds and drives one window with a browser inside it. make() loads the runtime and open() joins
// COM and creates the window; run() then shows it unless it starts hidden, asks for the browser
// and pumps messages. The browser arrives in two callbacks during that loop: first the
// environment, then the controller, which is configured, fitted and sent to the page. A failure in
// a callback is stored in failure_ and destroys the window, which ends the loop so that run() can
// throw it. Creation, run() and destruction must share one thread, while show(), restore(), hide()
// and destroy() just post.
constexpr wchar_t WINDOW_CLASS[] = L"VelmoraProgramWindow";
// Numbered from WM_APP up, so they cannot collide with the system's own messages. DESTROY is
// separate from WM_CLOSE because it ends the window without asking on_close.
enum Request : UINT { SHOW = WM_APP + 1, RESTORE, HIDE, DESTROY };

std::string creation_code_text(HRESULT result) {
  // "0x", eight digits and the terminator take 11 of the 16 characters; E_FAIL gives "0x80004005".
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

class Win32ProgramWindow final : public ProgramWindow {
 public:
  // The colour option is packed as 0xRRGGBB, while RGB() builds a COLORREF with red in the low
  // byte, so it is taken apart first: 0x112233 becomes red 0x11, green 0x22, blue 0x33.
  Win32ProgramWindow(ProgramWindowOptions options, win32::WebView2Runtime runtime)
      : options_(std::move(options)),
        runtime_(std::move(runtime)),
        background_(CreateSolidBrush(
            RGB(options_.background >> 16 & 0xff, options_.background >> 8 & 0xff, options_.background & 0xff))) {}

  // On the window's thread, as every window call.
  ~Win32ProgramWindow() override {
    // The order matters. Expiring the token first silences late callbacks; DestroyWindow then runs
    // WM_DESTROY at once, which still needs the members and releases the controller while COM is
    // up. The brush outlives the window that paints with it.
    alive_.reset();
    if (HWND window = window_.load()) DestroyWindow(window);
    DeleteObject(background_);
    if (com_joined_) CoUninitialize();
  }

  void open(webview2::CreateWebViewEnvironmentWithOptionsInternal create_environment) {
    create_environment_ = create_environment;
    // The runtime calls back on this thread, which needs a single-threaded apartment for it.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com))
      throw ProgramWindowError("поток окна не вошёл в однопоточное подразделение COM: " + creation_code_text(com));
    // Set only after success, S_FALSE included, because each successful CoInitializeEx needs its
    // own CoUninitialize and a failed one must have none.
    com_joined_ = true;
    register_window_class();
    // Sizes in the options are in 96-DPI units: a width of 1000 at 144 DPI becomes 1500 pixels. No
    // window exists yet to ask for its own DPI, so the system's is used.
    const UINT dpi = GetDpiForSystem();
    const std::wstring title = to_wide(options_.title);
    HWND window = CreateWindowExW(0, WINDOW_CLASS, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                  MulDiv(options_.width, dpi, 96), MulDiv(options_.height, dpi, 96), nullptr, nullptr,
                                  GetModuleHandleW(nullptr), this);
    if (!window) throw ProgramWindowError("окно не создано: " + win32::error_text(GetLastError()));
    // Messages sent during creation already reach handle() while window_ is still null; other
    // threads can post only from here on.
    window_ = window;
  }

  void run() override {
    if (HWND window = window_.load(); window && !options_.hidden) ShowWindow(window, SW_SHOWNORMAL);
    start_browser();
    MSG message;
    // Zero means WM_QUIT, posted by WM_DESTROY, and -1 means an error; both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (!failure_.empty()) throw ProgramWindowError(failure_);
  }

  void show() override { post(SHOW); }
  void restore() override { post(RESTORE); }
  void hide() override { post(HIDE); }
  void destroy() override { post(DESTROY); }

 private:
  static void register_window_class() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW, which is narrow here
    window_class.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    window_class.lpszClassName = WINDOW_CLASS;
    // Registered once per process; a second registration fails harmlessly. No class brush: each window
    // paints its own background colour (WM_ERASEBKGND).
    RegisterClassExW(&window_class);
  }

  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* self = static_cast<Win32ProgramWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32ProgramWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Some messages, such as WM_GETMINMAXINFO, arrive before WM_NCCREATE has stored the pointer;
    // those get the default treatment.
    if (!self) return DefWindowProcW(window, message, wparam, lparam);
    return self->handle(window, message, wparam, lparam);
  }

  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case SHOW:
        ShowWindow(window, SW_SHOW);
        set_browser_visible(true);
        return 0;
      case RESTORE:
        // Checked first because SW_RESTORE would also shrink a maximized window back to its normal
        // size.
        if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
        SetForegroundWindow(window);
        return 0;
      case HIDE:
        ShowWindow(window, SW_HIDE);
        set_browser_visible(false);
        return 0;
      case DESTROY:
        DestroyWindow(window);
        return 0;
      case WM_CLOSE:
        // Without a callback the window closes; with one, returning false keeps it open.
        if (!options_.on_close || options_.on_close()) DestroyWindow(window);
        return 0;
      case WM_ERASEBKGND: {
        RECT client;
        GetClientRect(window, &client);
        FillRect(reinterpret_cast<HDC>(wparam), &client, background_);
        // Nonzero tells Windows that the background is already erased.
        return 1;
      }
      case WM_SIZE:
        fit_browser();
        return 0;
      case WM_GETMINMAXINFO: {
        const UINT dpi = GetDpiForWindow(window);
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        limits->ptMinTrackSize = {MulDiv(options_.min_width, dpi, 96), MulDiv(options_.min_height, dpi, 96)};
        return 0;
      }
      case WM_DPICHANGED: {
        const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      // The controller is closed while its parent window still exists, and the quit message then
      // ends the loop in run().
      case WM_DESTROY:
        if (controller_) controller_->Close();
        controller_.reset();
        PostQuitMessage(0);
        return 0;
      // The last message a window gets: clearing both links stops further posts and keeps the
      // procedure from reaching this object again.
      case WM_NCDESTROY:
        window_ = nullptr;
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  void post(Request request) {
    if (HWND window = window_.load()) PostMessageW(window, request, 0, 0);
  }

  // The runtime answers on this thread through the message loop; an answer that comes after the window
  // has gone finds it dead and does nothing.
  void start_browser() {
    // Weak on purpose: a shared copy inside the callback would keep the token alive, and expired()
    // would never report that the object is gone.
    std::weak_ptr<int> alive = alive_;
    auto* options = new webview2::EnvironmentOptions(runtime_.version);
    auto* completed = new webview2::EnvironmentCompleted(
        [this, alive](HRESULT error, webview2::ICoreWebView2Environment* environment) {
          if (!alive.expired()) on_environment(error, environment);
        });
    const std::wstring storage = options_.storage_folder.wstring();
    const HRESULT started = create_environment_(true, 0, storage.c_str(), options, completed);
    // Gives up this function's own references, whether the call succeeded or not; by COM's rules
    // the runtime holds its own for the later answer.
    options->Release();
    completed->Release();
    if (FAILED(started)) {
      // Throwing is possible here because run() calls this directly, before its loop; the later
      // steps run inside the runtime's callbacks and use fail() instead.
      if (HWND window = window_.load()) DestroyWindow(window);
      throw ProgramWindowError("среда WebView2 не запустилась: " + creation_code_text(started));
    }
  }

  void on_environment(HRESULT error, webview2::ICoreWebView2Environment* environment) {
    HWND window = window_.load();
    // The token only proves that the object lives; the window may have been closed while the
    // answer was on its way.
    if (!window) return;
    if (FAILED(error) || !environment) return fail("среда WebView2 не запустилась: " + creation_code_text(error));
    std::weak_ptr<int> alive = alive_;
    auto* completed =
        new webview2::ControllerCompleted([this, alive](HRESULT error, webview2::ICoreWebView2Controller* controller) {
          if (!alive.expired()) on_controller(error, controller);
        });
    const HRESULT started = environment->CreateCoreWebView2Controller(window, completed);
    completed->Release();
    if (FAILED(started)) fail("браузер WebView2 не создан: " + creation_code_text(started));
  }

  void on_controller(HRESULT error, webview2::ICoreWebView2Controller* controller) {
    HWND window = window_.load();
    if (!window) return;
    if (FAILED(error) || !controller) return fail("браузер WebView2 не создан: " + creation_code_text(error));
    controller_.reset(controller);
    // The colour shown until the page paints; runtimes too old for it keep their white.
    webview2::ComRef<webview2::ICoreWebView2Controller2> controller2;
    if (SUCCEEDED(controller->QueryInterface(webview2::IID_ICoreWebView2Controller2,
                                             reinterpret_cast<void**>(controller2.put())))) {
      const std::uint32_t rgb = options_.background;
      // The fields are alpha, red, green, blue, and each cast keeps the low eight bits: 0x112233
      // gives 0xff, 0x11, 0x22, 0x33.
      controller2->put_DefaultBackgroundColor(
          {0xff, static_cast<BYTE>(rgb >> 16), static_cast<BYTE>(rgb >> 8), static_cast<BYTE>(rgb)});
    }
    webview2::ComRef<webview2::ICoreWebView2> webview;
    webview2::ComRef<webview2::ICoreWebView2Settings> settings;
    // Each step runs only if the one before gave both success and an object, so one test after the
    // chain covers all three.
    HRESULT result = controller->get_CoreWebView2(webview.put());
    if (SUCCEEDED(result) && webview) result = webview->get_Settings(settings.put());
    if (SUCCEEDED(result) && settings) result = settings->put_AreDevToolsEnabled(options_.developer_tools);
    if (FAILED(result) || !webview || !settings)
      return fail("браузер WebView2 не настроен: " + creation_code_text(result));
    // Size and visibility changes made before the controller existed were skipped, so both are
    // brought up to date here, before the page is opened.
    fit_browser();
    set_browser_visible(IsWindowVisible(window));
    result = webview->Navigate(to_wide(options_.url).c_str());
    if (FAILED(result)) fail("браузер WebView2 не открыл страницу: " + creation_code_text(result));
  }

  // Ends the loop; run() then reports `why`.
  void fail(std::string why) {
    // The first reason is kept, since a later failure may only follow from it.
    if (failure_.empty()) failure_ = std::move(why);
    if (HWND window = window_.load()) DestroyWindow(window);
  }

  void fit_browser() {
    RECT client;
    // There is no controller before on_controller() or after WM_DESTROY, so a resize at those
    // times does nothing.
    if (controller_ && GetClientRect(window_.load(), &client)) controller_->put_Bounds(client);
  }

  void set_browser_visible(bool visible) {
    if (controller_) controller_->put_IsVisible(visible);
  }

  ProgramWindowOptions options_;
  win32::WebView2Runtime runtime_;
  webview2::CreateWebViewEnvironmentWithOptionsInternal create_environment_ = nullptr;
  std::atomic<HWND> window_{nullptr};                     // read by other threads to post requests; null once destroyed
  std::shared_ptr<int> alive_ = std::make_shared<int>();  // gone with the object: late answers are ignored
  HBRUSH background_;
  webview2::ComRef<webview2::ICoreWebView2Controller> controller_;
  std::string failure_;
  bool com_joined_ = false;
};

}  // namespace

std::unique_ptr<ProgramWindow> ProgramWindow::make(ProgramWindowOptions options) {
  win32::WebView2Runtime runtime = win32::find_webview2_runtime();
  // Must come before the next line, which moves `runtime` away.
  auto create_environment = win32::load_webview2_runtime(runtime);
  auto window = std::make_unique<Win32ProgramWindow>(std::move(options), std::move(runtime));
  // Kept out of the constructor so that, if it throws, the finished object's destructor still
  // undoes the window, brush and COM steps already taken.
  window->open(create_environment);
  return window;
}

}  // namespace velmora::platform
