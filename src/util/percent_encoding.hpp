#pragma once
// Percent-encoding of a value put into an address's query, and its decoding.
#include <string>
#include <string_view>

namespace velmora {

// ASCII letters, digits and -._~ stay; every other byte becomes %XX (upper-case hex). The result needs
// no further escaping in a query, in an HTML attribute or in a JavaScript string.
std::string percent_encode(std::string_view value);

// Decodes %XX escapes (and "+" as a blank in queries); a "%" without two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text, bool plus_as_space);

}  // namespace velmora
