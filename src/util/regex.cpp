/*
 * Wraps PCRE2's C interface: the constructor turns the options into flags and stores the compiled
 * pattern in Impl, and the three matching methods go through run(). Each run allocates its own
 * match data, so matching leaves the Regex unchanged. A moved-from Regex has no Impl and must not
 * be matched with until it is assigned again.
 */
#include "util/regex.hpp"

// Must stand before the include: it selects the 8-bit functions, which makes all offsets byte
// offsets.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace velmora {

struct Regex::Impl {
  pcre2_code* code = nullptr;
  // Freeing null does nothing, which matters when compile() throws while `code` is still unset.
  ~Impl() { pcre2_code_free(code); }
};

namespace {
pcre2_code* compile(std::string_view pattern, uint32_t flags) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error,
                                   &offset, nullptr);
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw RegexError(std::string(reinterpret_cast<char*>(message)) + " at position " + std::to_string(offset));
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when JIT is unavailable
  return code;
}

std::optional<std::pair<std::size_t, std::size_t>> run(pcre2_code* code, std::string_view subject,
                                                       std::size_t start, uint32_t options = 0) {
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, options, data,
                       nullptr);
  std::optional<std::pair<std::size_t, std::size_t>> hit;
  // Negative codes cover both "no match" and matching errors such as an exceeded limit; either
  // gives an empty result.
  if (rc >= 0) {
    // The first pair bounds the whole match. It lies inside `data`, so it is copied out before
    // that is freed.
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    hit.emplace(ov[0], ov[1]);
  }
  pcre2_match_data_free(data);
  return hit;
}
}  // namespace

Regex::Regex(std::string_view pattern, Options options) : impl_(std::make_unique<Impl>()) {
  // With MATCH_INVALID_UTF, broken bytes in a subject simply never match, instead of failing the
  // whole call.
  uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (options.caseless) flags |= PCRE2_CASELESS;
  if (options.multiline) flags |= PCRE2_MULTILINE;
  if (options.dotall) flags |= PCRE2_DOTALL;
  impl_->code = compile(pattern, flags);
}

// Defaulted here and not in the header because unique_ptr needs the complete Impl to delete it.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::search(std::string_view subject) const { return run(impl_->code, subject, 0).has_value(); }

// Anchoring at match time leaves the pattern as written (an (?x) pattern may end in a comment); such
// matches run in the interpreter, as JIT code is compiled for unanchored searches.
bool Regex::full_match(std::string_view subject) const {
  return run(impl_->code, subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED).has_value();
}

// An empty match has equal offsets, so a caller looping over matches must then advance `start`
// itself.
std::optional<std::pair<std::size_t, std::size_t>> Regex::find(std::string_view subject, std::size_t start) const {
  return run(impl_->code, subject, start);
}

}  // namespace velmora
