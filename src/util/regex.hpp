#pragma once
// PCRE2 with UTF, Unicode properties for \w \b \s \d, and JIT where the machine has it.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora {

struct RegexError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Regex {
 public:
  struct Options {
    bool caseless = true;
    bool multiline = false;
    bool dotall = false;
  };
  // Throws RegexError with PCRE2's message and offset for an invalid pattern.
  explicit Regex(std::string_view pattern) : Regex(pattern, Options{}) {}
  Regex(std::string_view pattern, Options options);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  // True when the pattern matches anywhere in `subject` (which should be valid UTF-8).
  bool search(std::string_view subject) const;
  // True when the pattern matches the whole subject.
  bool full_match(std::string_view subject) const;
  // Byte offsets [begin, end) of the first match at or after `start`, if any.
  std::optional<std::pair<std::size_t, std::size_t>> find(std::string_view subject, std::size_t start = 0) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
