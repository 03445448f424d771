// A stand-in for `cloudflared` in the Windows tests: appends its arguments to "launches" beside itself,
// prints a quick-tunnel address to its error output as the real one does, then waits to be ended.
// C runtime and Win32 only, so that the program (downloaded by the tests) stays small.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
  path = path.substr(0, path.rfind(L'\\') + 1) + L"launches";
  if (std::FILE* launches = _wfopen(path.c_str(), L"a")) {
    for (int i = 1; i < argc; ++i) std::fprintf(launches, i > 1 ? " %s" : "%s", argv[i]);
    std::fprintf(launches, "\n");
    std::fclose(launches);
  }
  std::fprintf(stderr, "INF Requesting new quick Tunnel\nINF |  https://quiet-river-42.tunnels.test  |\n");
  std::fflush(stderr);
  Sleep(60000);
  return 0;
}
