#pragma once
// The Unicode data behind text::to_lower and text::is_space, generated into unicode_tables.cpp by
// scripts/gen-unicode-tables.py. Each table is sorted by code point and its entries never overlap.
#include <cstdint>
#include <span>

namespace velmora::text::unicode {

// The code points first..last, both included.
struct Span {
  char32_t first, last;
};

// Every `stride`-th code point from `first` to `last` lowers to itself + `delta`.
struct LowerRun {
  char32_t first, last;
  std::int32_t delta;
  std::uint32_t stride;
};

// A code point that lowers to several; the unused places of `to` are 0.
struct FullLower {
  char32_t from;
  char32_t to[3];
};

// Lower-case mappings with no language's special rules; final sigma is left to the caller.
extern const std::span<const LowerRun> lower_runs;
extern const std::span<const FullLower> full_lowers;
// The Cased and Case_Ignorable properties, which decide final sigma.
extern const std::span<const Span> cased;
extern const std::span<const Span> case_ignorable;
// White_Space plus the information separators U+001C..U+001F.
extern const std::span<const Span> white_space;

}  // namespace velmora::text::unicode
