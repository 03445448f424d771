#pragma once
// Percent-encoding of a value put into an address's query.
#include <string>
#include <string_view>

namespace velmora {

// ASCII letters, digits and -._~ stay; every other byte becomes %XX (upper-case hex). The result needs
// no further escaping in a query, in an HTML attribute or in a JavaScript string.
std::string percent_encode(std::string_view value);

}  // namespace velmora
