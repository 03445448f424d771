// Stands in for powershell.exe in the shell tests (Wine's own does nothing). It writes back what it
// was asked, so that the tests see exactly what PowerShell would get: first its raw command line, then
// a line feed and the script: for -EncodedCommand the Base64 text decoded as UTF-16LE (written as
// UTF-8), for -File the file's bytes as they are (byte-order mark and line ends included).
// Exits 0; 1 with a message on standard error when the script cannot be had.
#include <windows.h>
#include <shellapi.h>
#include <wincrypt.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

void write(DWORD stream, std::string_view bytes) {
  DWORD written = 0;
  WriteFile(GetStdHandle(stream), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

int fail(std::string_view why) {
  write(STD_ERROR_HANDLE, why);
  return 1;
}

// Strict: a lone surrogate gives nullopt rather than a replacement character.
std::optional<std::string> utf8(std::wstring_view wide) {
  const int count = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
  if (count == 0 && !wide.empty()) return std::nullopt;
  std::string text(static_cast<std::size_t>(count), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), text.data(), count,
                      nullptr, nullptr);
  return text;
}

// Base64 (the system's decoder) of UTF-16LE text, as PowerShell reads -EncodedCommand.
std::optional<std::string> decoded(const wchar_t* base64) {
  DWORD size = 0;
  if (!CryptStringToBinaryW(base64, 0, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr)) return std::nullopt;
  std::wstring units(size / 2, L'\0');
  if (size % 2 != 0 ||
      !CryptStringToBinaryW(base64, 0, CRYPT_STRING_BASE64, reinterpret_cast<BYTE*>(units.data()), &size, nullptr,
                            nullptr))
    return std::nullopt;
  return utf8(units);
}

std::optional<std::string> file_bytes(const wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  DWORD count = 0;
  while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count > 0) bytes.append(buffer, count);
  CloseHandle(file);
  return bytes;
}

}  // namespace

int main() {
  const wchar_t* line = GetCommandLineW();
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(line, &argc);
  std::optional<std::string> script;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::wstring_view(argv[i]) == L"-EncodedCommand") script = decoded(argv[i + 1]);
    if (std::wstring_view(argv[i]) == L"-File") script = file_bytes(argv[i + 1]);
  }
  const std::optional<std::string> raw = utf8(line);
  if (!raw || !script) return fail("fake powershell: no readable -EncodedCommand or -File");
  write(STD_OUTPUT_HANDLE, *raw + "\n" + *script);
  return 0;
}
