#include "tools/files/decode.hpp"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <memory>
#include <optional>

#include "util/text.hpp"

namespace velmora::tools::files {

namespace {
// Decodes with an ICU converter that stops at the first byte sequence it cannot map.
std::optional<std::string> decode_strict(std::string_view bytes, const char* charset) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(charset, &status), &ucnv_close);
  if (U_FAILURE(status)) return std::nullopt;
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::u16string units(bytes.size() + 1, u'\0');  // no charset here gives more units than bytes
  UChar* target = units.data();
  const char* source = bytes.data();
  ucnv_toUnicode(converter.get(), &target, units.data() + units.size(), &source, bytes.data() + bytes.size(),
                 nullptr, true, &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  icu::UnicodeString(false, units.data(), static_cast<int32_t>(target - units.data())).toUTF8String(out);
  return out;
}

std::optional<std::string> decode_utf16(std::string_view bytes) {
  if (bytes.size() % 2) return std::nullopt;
  if (bytes.starts_with("\xFF\xFE")) return decode_strict(bytes.substr(2), "UTF-16LE");
  if (bytes.starts_with("\xFE\xFF")) return decode_strict(bytes.substr(2), "UTF-16BE");
  return decode_strict(bytes, "UTF-16LE");
}

std::string decode_latin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char byte : bytes) text::append_utf8(out, static_cast<unsigned char>(byte));
  return out;
}
}  // namespace

std::string decode_text(std::string_view bytes) {
  std::string_view body = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
  if (text::is_valid_utf8(body)) return std::string(body);
  // 0x98 is the one byte Windows-1251 leaves without a character (ICU would map it to U+0098).
  if (bytes.find('\x98') == std::string_view::npos) {
    if (auto cyrillic = decode_strict(bytes, "windows-1251")) return *cyrillic;
  }
  if (auto wide = decode_utf16(bytes)) return *wide;
  return decode_latin1(bytes);
}

}  // namespace velmora::tools::files
