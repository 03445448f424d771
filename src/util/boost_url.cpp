// Boost.URL is used header-only; its sources are compiled here, once for the program, below every
// module that parses addresses (net, relay).
#include <boost/url/src.hpp>
