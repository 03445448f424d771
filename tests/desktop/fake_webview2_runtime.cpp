// A stand-in for the WebView2 runtime's client library (EmbeddedBrowserWebView.dll), which Wine lacks.
// It exports the runtime's entry, answers the asynchronous creation through the caller's message loop as
// the real one does, and appends every call it receives to the file named by VELMORA_FAKE_WEBVIEW2_LOG,
// one line each. VELMORA_FAKE_WEBVIEW2_FAIL = "entry", "environment" or "controller" makes that step fail.
//
// Its objects are built slot by slot from the published slot numbers, deliberately without the
// program's own declarations (src/platform/win32/webview2.hpp): a method the program declares in the
// wrong place lands in a slot recorded here as "unexpected".
#include <objbase.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

namespace {

// An interface id that the program spells differently matches none of these, so query_interface
// refuses it.
constexpr GUID UNKNOWN = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID ENVIRONMENT_OPTIONS = {0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
constexpr GUID ENVIRONMENT = {0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
constexpr GUID CONTROLLER = {0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
constexpr GUID CONTROLLER_2 = {0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
constexpr GUID WEB_VIEW = {0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
constexpr GUID SETTINGS = {0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};

// Passed by value to the controller's slot 27, so the order of the four bytes is part of the
// call's layout.
struct Color {  // A, R, G, B
  BYTE a, r, g, b;
};

std::wstring environment(const wchar_t* name) {
  wchar_t value[1024];
  DWORD length = GetEnvironmentVariableW(name, value, 1024);
  // When the buffer is too small, the call returns the size it needs, here 1024 or more, and the
  // buffer cannot be used. Such a value counts as empty, like an unset one.
  return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

std::string utf8(const std::wstring& text) {
  // WideCharToMultiByte treats a length of zero as an error, so an empty text is answered here.
  // The first call below measures and the second converts, both without a terminating null.
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

void record(const std::string& line) {
  const std::wstring path = environment(L"VELMORA_FAKE_WEBVIEW2_LOG");
  if (path.empty()) return;
  // The file is opened and closed for each line, so a test can read the log while the program
  // still runs. Binary mode keeps the line end a single "\n".
  if (FILE* file = _wfopen(path.c_str(), L"ab")) {
    std::fputs((line + "\n").c_str(), file);
    std::fclose(file);
  }
}

// An unset variable gives an empty text, which equals none of the step names, so nothing fails by
// default.
bool failing(const wchar_t* step) { return environment(L"VELMORA_FAKE_WEBVIEW2_FAIL") == step; }

LRESULT CALLBACK later_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_APP) {
    // The message carries ownership of the job: `later` allocates it, and it is deleted here after
    // it has run.
    auto* job = reinterpret_cast<std::function<void()>*>(lparam);
    (*job)();
    delete job;
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Runs `job` later from the message loop of the calling thread, as the runtime's answers arrive. Each
// thread gets its own message-only window: a window ends with the thread that made it.
void later(std::function<void()> job) {
  thread_local HWND queue = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = later_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"FakeWebView2Answers";
    // The result is ignored because a window class belongs to the process: on a second thread this
    // call fails, and the window is made from the class registered earlier.
    RegisterClassW(&window_class);
    return CreateWindowExW(0, L"FakeWebView2Answers", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  }();
  // Posting rather than sending lets the caller return first; the job runs once its thread
  // dispatches messages.
  PostMessageW(queue, WM_APP, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(job))));
}

// A COM object as the caller sees it: a pointer to a table of functions, each taking the object first.
struct Object {
  // Must stay the first member: a COM caller takes the first pointer of the object as its table of
  // functions.
  void* const* table;
  const char* name;
  std::array<const GUID*, 3> answers;  // the interfaces QueryInterface gives this object for
  std::atomic<ULONG> references{1};
};

// Calls a method of a foreign object by slot number. The function's type is built from the
// arguments as passed, so they need exactly the types the method declares; a bare nullptr, for
// example, would have to be cast first.
template <class... Args>
HRESULT call(void* object, int slot, Args... args) {
  auto function = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(void*, Args...)>((*static_cast<void***>(object))[slot]);
  return function(object, args...);
}

void add_ref(void* object) { static_cast<IUnknown*>(object)->AddRef(); }
void release(void* object) { static_cast<IUnknown*>(object)->Release(); }

// Success hands out one more reference, which the caller has to release. A refusal clears the
// result, so no stale pointer is left in it.
HRESULT STDMETHODCALLTYPE query_interface(Object* self, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == UNKNOWN) {
    ++self->references;
    *out = self;
    return S_OK;
  }
  // Entries not given for an object are null and are skipped.
  for (const GUID* answer : self->answers)
    if (answer && iid == *answer) {
      ++self->references;
      *out = self;
      return S_OK;
    }
  *out = nullptr;
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE object_add_ref(Object* self) { return ++self->references; }
ULONG STDMETHODCALLTYPE object_release(Object* self) { return --self->references; }  // the objects live on

// The slot number is a template argument, so each slot has a function of its own and can log its
// number although the caller passes none.
template <int slot>
HRESULT STDMETHODCALLTYPE unexpected(Object* self) {
  record(std::string("unexpected ") + self->name + " slot " + std::to_string(slot));
  return E_NOTIMPL;
}

// A table of `size` slots: IUnknown, then "unexpected" everywhere until a method is put in.
template <size_t size>
struct Table {
  std::array<void*, size> slots;
  Table() { fill(std::make_index_sequence<size>{}); }
  // Expands to one function per slot: a table of 8 starts with unexpected<0> to unexpected<7>, and
  // then the first three are replaced by the IUnknown methods.
  template <size_t... slot>
  void fill(std::index_sequence<slot...>) {
    slots = {reinterpret_cast<void*>(&unexpected<static_cast<int>(slot)>)...};
    slots[0] = reinterpret_cast<void*>(&query_interface);
    slots[1] = reinterpret_cast<void*>(&object_add_ref);
    slots[2] = reinterpret_cast<void*>(&object_release);
  }
  // Slots count from 0 with the three IUnknown methods included, so an interface's own first
  // method is slot 3. Returning the table lets calls be chained.
  template <class Function>
  Table& put(int slot, Function function) {
    slots[slot] = reinterpret_cast<void*>(function);
    return *this;
  }
};

Object& settings();
Object& webview();
Object& controller();

std::string window_title(HWND window) {
  // Starts empty, so a window without a title gives an empty text. Longer titles are cut to 255
  // characters.
  wchar_t title[256] = L"";
  GetWindowTextW(window, title, 256);
  return utf8(title);
}

Object& settings() {
  // Static because the object below keeps a bare pointer to the slots. The chain builds a
  // temporary that is copied into it. The plus sign turns each lambda into a plain function
  // pointer, which put can store.
  static Table<21> table = Table<21>().put(
      12, +[](Object*, BOOL enabled) -> HRESULT {
        record("devtools " + std::to_string(enabled));
        return S_OK;
      });
  static Object object{table.slots.data(), "ICoreWebView2Settings", {&SETTINGS}};
  return object;
}

Object& webview() {
  static Table<61> table = Table<61>()
                               .put(
                                   3,
                                   +[](Object*, void** out) -> HRESULT {
                                     // A COM getter gives its caller a reference to release, so
                                     // the count goes up before the pointer is handed out.
                                     ++settings().references;
                                     *out = &settings();
                                     return S_OK;
                                   })
                               .put(
                                   5, +[](Object*, LPCWSTR url) -> HRESULT {
                                     record("navigate " + utf8(url));
                                     return S_OK;
                                   });
  static Object object{table.slots.data(), "ICoreWebView2", {&WEB_VIEW}};
  return object;
}

Object& controller() {
  static Table<28> table = Table<28>()
                               .put(
                                   4,
                                   +[](Object*, BOOL visible) -> HRESULT {
                                     record("visible " + std::to_string(visible));
                                     return S_OK;
                                   })
                               .put(
                                   6,
                                   +[](Object*, RECT bounds) -> HRESULT {
                                     // Logged as left, top, right, bottom: an area of 800 by 600
                                     // at the origin gives "bounds 0,0,800,600".
                                     record("bounds " + std::to_string(bounds.left) + "," + std::to_string(bounds.top) +
                                            "," + std::to_string(bounds.right) + "," + std::to_string(bounds.bottom));
                                     return S_OK;
                                   })
                               .put(
                                   24,
                                   +[](Object*) -> HRESULT {
                                     record("close");
                                     return S_OK;
                                   })
                               .put(
                                   25,
                                   +[](Object*, void** out) -> HRESULT {
                                     ++webview().references;
                                     *out = &webview();
                                     return S_OK;
                                   })
                               .put(
                                   27, +[](Object*, Color color) -> HRESULT {
                                     record("background " + std::to_string(color.a) + "," + std::to_string(color.r) +
                                            "," + std::to_string(color.g) + "," + std::to_string(color.b));
                                     return S_OK;
                                   });
  // One table serves both controller ids, so a query for either returns this same object, and slot
  // 27 is reachable through it.
  static Object object{table.slots.data(), "ICoreWebView2Controller", {&CONTROLLER, &CONTROLLER_2}};
  return object;
}

Object& environment_object() {
  static Table<8> table = Table<8>().put(
      3, +[](Object*, HWND parent, void* handler) -> HRESULT {
        record("controller parent=" + window_title(parent));
        // The caller may release its handler as soon as this method returns, so a reference is
        // held until the queued answer has been given.
        add_ref(handler);
        later([handler] {
          const bool fail = failing(L"controller");
          // Slot 3 is the handler's own first method; it takes the result and the new object. On
          // failure the object is null. No reference is added for the handler, so one that keeps
          // the object must add its own.
          call(handler, 3, fail ? E_FAIL : S_OK, fail ? nullptr : static_cast<void*>(&controller()));
          release(handler);
        });
        // Success here means only that the request was accepted; a failing "controller" step is
        // reported later through the handler.
        return S_OK;
      });
  static Object object{table.slots.data(), "ICoreWebView2Environment", {&ENVIRONMENT}};
  return object;
}

// Reads one of the options' texts by its slot and frees it as the caller must.
std::string option_text(void* options, int slot) {
  LPWSTR value = nullptr;
  // A failed call and a null text both read as "(none)", which the log keeps apart from an option
  // set to an empty text.
  if (FAILED(call(options, slot, &value)) || !value) return "(none)";
  std::string text = utf8(value);
  CoTaskMemFree(value);
  return text;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool first, int runtime_type, PCWSTR user_data_folder,
                                                IUnknown* options_unknown, void* handler) {
  void* options = nullptr;
  // These texts stay in the log line when no options are given or the object does not know the
  // options' id: the version says so, and the language and arguments are empty.
  std::string version = "(no options)", language, arguments;
  if (options_unknown && SUCCEEDED(options_unknown->QueryInterface(ENVIRONMENT_OPTIONS, &options))) {
    arguments = option_text(options, 3);
    language = option_text(options, 5);
    version = option_text(options, 7);
    // Balances the reference that QueryInterface added.
    release(options);
  }
  // Logged before any failure is applied, so an attempt that is made to fail is still visible. The
  // flag prints as a number: "first=1" for true.
  record("environment first=" + std::to_string(first) + " runtime=" + std::to_string(runtime_type) +
         " version=" + version + " language=" + language + " arguments=" + arguments +
         " folder=" + utf8(user_data_folder ? user_data_folder : L"(none)"));
  // This failure is returned directly and the handler is never called, unlike the "environment"
  // step, which returns S_OK and fails through the handler.
  if (failing(L"entry")) return E_FAIL;
  add_ref(handler);
  later([handler] {
    const bool fail = failing(L"environment");
    // Passes on the environment object, whose slot 3 continues the sequence with the controller.
    call(handler, 3, fail ? E_FAIL : S_OK, fail ? nullptr : static_cast<void*>(&environment_object()));
    release(handler);
  });
  return S_OK;
}
