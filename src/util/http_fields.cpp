/*
 * Works on header values as plain text, cutting string views at separators and keeping no state
 * between calls. http_date and parse_http_date share one month table, so for four-digit years each
 * reads what the other writes. accepts_encoding takes its items from header_list, then splits each
 * again at semicolons for the q parameter. The views header_list returns point into the caller's
 * text, which must outlive them.
 */
#include "util/http_fields.hpp"

#include <array>
#include <cstdio>

#include "util/text.hpp"

namespace velmora::web {

namespace {
// Indexed from 0 while calendar months count from 1: writing subtracts one, parsing adds it back.
constexpr std::array<std::string_view, 12> MONTHS{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Sunday comes first because weekday::c_encoding() numbers it 0.
constexpr std::array<std::string_view, 7> WEEKDAYS{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

std::string_view trim_http_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}
}  // namespace

std::string http_date(std::chrono::sys_seconds time) {
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day is never negative: one second before 1970
  // gives 31 Dec 1969, 23:59:59.
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                WEEKDAYS[weekday{day}.c_encoding()].data(), static_cast<unsigned>(date.day()),
                MONTHS[static_cast<unsigned>(date.month()) - 1].data(), static_cast<int>(date.year()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text) {
  using namespace std::chrono;
  const std::string copy(text);
  char weekday_name[4] = {}, month_name[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
  // %n is stored only once "GMT" has matched and is not counted in the 7. Comparing it with the
  // length therefore refuses both a missing "GMT" and text after it. The widths keep each name
  // within its four bytes.
  if (std::sscanf(copy.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n", weekday_name, &day,
                  month_name, &year, &hour, &minute, &second, &used) != 7 ||
      static_cast<std::size_t>(used) != copy.size())
    return std::nullopt;
  // An unknown name leaves the index at 12, which is refused below together with dates such as 30
  // Feb.
  unsigned month = 0;
  while (month < MONTHS.size() && MONTHS[month] != month_name) ++month;
  const year_month_day date{std::chrono::year{year}, std::chrono::month{month + 1}, std::chrono::day(day)};
  if (month == MONTHS.size() || !date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  // A leap second rolls over: 23:59:60 becomes 00:00:00 of the next day.
  return sys_days{date} + hours{hour} + minutes{minute} + seconds{second};
}

std::vector<std::string_view> header_list(std::string_view value) {
  std::vector<std::string_view> items;
  // "a,,b" yields an empty middle item, but "a," yields only "a", as nothing is left after the
  // last comma.
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    items.push_back(trim_http_space(value.substr(0, comma)));
    value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
  }
  return items;
}

// `coding` must be given in lower case, since only the header's names are lowered.
bool accepts_encoding(std::string_view accept_encoding, std::string_view coding) {
  // Kept apart so that a named coding beats "*" in whatever order they stand: "br;q=0, *" refuses
  // br and admits gzip. A repeated name counts as its last mention.
  std::optional<bool> named, any;
  for (const std::string_view item : header_list(accept_encoding)) {
    const std::size_t semicolon = item.find(';');
    const std::string name = text::to_lower(trim_http_space(item.substr(0, semicolon)));
    bool acceptable = true;  // a q of 0 (written "0", "0.0"...) refuses the coding; any other admits it
    for (std::string_view rest = semicolon == std::string_view::npos ? "" : item.substr(semicolon + 1);
         !rest.empty();) {
      const std::size_t next = rest.find(';');
      const std::string_view parameter = trim_http_space(rest.substr(0, next));
      // Any character but "0" and "." makes q non-zero: "0.5" admits at the 5, "0.000" finds none
      // and refuses.
      if (parameter.starts_with("q=") || parameter.starts_with("Q="))
        acceptable = parameter.substr(2).find_first_not_of("0.") != std::string_view::npos;
      rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
    }
    if (name == coding) named = acceptable;
    else if (name == "*") any = acceptable;
  }
  return named.value_or(any.value_or(false));
}


// The first cookie of that name wins, compared with case. An empty value looks the same as an
// absent cookie.
std::string cookie_value(std::string_view cookies, std::string_view name) {
  while (!cookies.empty()) {
    std::size_t end = cookies.find(';');
    std::string_view pair = cookies.substr(0, end);
    cookies = end == std::string_view::npos ? std::string_view{} : cookies.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    std::size_t eq = pair.find('=');
    // Only the first "=" separates, so "t=a=b" gives "a=b" for t.
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      std::string_view value = pair.substr(eq + 1);
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
      // The size check keeps a lone quote from counting as both ends.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
  return "";
}

// The scheme is not compared, and an Origin without "://", such as "null", is never the same.
bool same_origin(std::string_view origin, std::string_view host) {
  if (origin.empty()) return true;
  std::size_t scheme = origin.find("://");
  return scheme != std::string_view::npos && text::to_lower(origin.substr(scheme + 3)) == text::to_lower(host);
}

}  // namespace velmora::web
