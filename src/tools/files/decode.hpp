#pragma once
#include <string>
#include <string_view>

namespace velmora::tools::files {

// The text of a file's bytes as UTF-8, decoded by the first of these that takes the whole content:
// UTF-8 (a leading byte-order mark dropped), Windows-1251 (every byte but 0x98), UTF-16 (byte order
// from a leading byte-order mark, which is dropped, else little-endian; no odd length or broken
// surrogates), ISO 8859-1 (anything).
std::string decode_text(std::string_view bytes);

}  // namespace velmora::tools::files
