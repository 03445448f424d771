/*
 * Feeds fixed inputs to the UTF-8 text helpers, variable expansion, wildcard matching and regular
 * expressions, and compares the results. The tests share no fixture; only the one for variable
 * expansion changes process state, and it sets up the variables it reads. Much of the input is not
 * ASCII, so code that works byte by byte fails here.
 */
#include <gtest/gtest.h>

#include "util/env.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"
#include "util/wildcard.hpp"

namespace velmora {
namespace {

TEST(Text, LengthsAndCutsCountCodePoints) {
  // The 4 code points take 9 bytes: 2 + 2 + 4 + 1.
  std::string s = "Да😀b";  // 2 Cyrillic letters, one emoji outside the BMP, one ASCII letter
  EXPECT_EQ(text::length(s), 4u);
  EXPECT_EQ(text::head(s, 3), "Да😀");
  // Both numbers count code points: start at index 2, take 1.
  EXPECT_EQ(text::slice(s, 2, 1), "😀");
  EXPECT_EQ(text::tail(s, 2), "😀b");
  // A start past the end gives an empty string and a count past the length gives the whole text;
  // neither throws.
  EXPECT_EQ(text::slice(s, 10), "");
  EXPECT_EQ(text::tail(s, 99), s);
}

TEST(Text, InvalidBytesBecomeReplacementCharacters) {
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xff
  // escape.
  std::string bad = "a\xff" "b\xe2\x82";  // a stray byte and a truncated sequence
  EXPECT_FALSE(text::is_valid_utf8(bad));
  // Each bad byte gets its own U+FFFD (EF BF BD), so the two bytes of the truncated sequence give
  // two.
  EXPECT_EQ(text::sanitize_utf8(bad), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_TRUE(text::is_valid_utf8("ok \xEF\xBF\xBD"));
}

TEST(Text, LowerCasingIsUnicodeAware) {
  EXPECT_EQ(text::to_lower("ДА Нет ABC"), "да нет abc");
  EXPECT_EQ(text::to_lower("ÄÖÜ ΣΑΣ"), "äöü σας");  // final sigma
}

TEST(Text, LowerCasingEdges) {
  struct Case {
    std::string upper, lower;
  };
  // In "ΑΣ. Σ1" the first Σ has Α before it, and after the skipped full stop comes a space, so it
  // is final; the second has no cased letter directly before it and becomes σ.
  for (const Case& c : std::vector<Case>{
           // Σ is final after a cased letter and before none, case-ignorable ones (' and marks) skipped.
           {"Σ", "σ"},
           {"ΣΣ", "σς"},
           {"AΣ", "aς"},
           {"ΑΣΑ", "ασα"},
           {"ΑΣ. Σ1", "ας. σ1"},
           {"Α'Σ", "α'ς"},
           {"ΑΣ'Α", "ασ'α"},
           {"ΑΣ\u0301", "ας\u0301"},
           {"Ä\xFFΣ", "ä\uFFFDσ"},  // an invalid byte is no letter
           {"İ İΣ", "i\u0307 i\u0307ς"},  // a full mapping to two code points, still a cased letter
           {"\U00010400", "\U00010428"},  // Deseret, outside the BMP
           {"ĀāĂı", "āāăı"},  // upper and lower alternate; lower ones (and the dotless ı) stay
           {"ǅ ǄA", "ǆ ǆa"},  // title case and its capital
           {"ԱՖ ᲐᲿ ᎠᏴ", "աֆ აჿ ꭰᏼ"},  // Armenian, Georgian Mtavruli, Cherokee
           {"ЀЏАЯЁ \u2126 \u212A", "ѐџаяё ω k"},  // Cyrillic; the ohm and kelvin signs
       })
    EXPECT_EQ(text::to_lower(c.upper), c.lower) << c.upper;
}

TEST(Text, SpaceIsWhiteSpaceAndTheInformationSeparators) {
  for (char32_t space : {U'\t', U'\x1C', U'\x1F', U' ', U'\u0085', U'\u00A0', U'\u2029', U'\u3000'})
    EXPECT_TRUE(text::is_space(space)) << static_cast<unsigned>(space);
  // U+180E, U+200B and U+FEFF are invisible or blank-looking, but Unicode does not class them as
  // white space.
  for (char32_t other : {U'\x1B', U'a', U'\u180E', U'\u200B', U'\uFEFF', U'\U00010400'})
    EXPECT_FALSE(text::is_space(other)) << static_cast<unsigned>(other);
}

TEST(Text, TrimRemovesUnicodeSpace) {
  EXPECT_EQ(text::trim("\u00a0\t key \u3000\n"), "key");
  EXPECT_EQ(text::trim("   "), "");
}

TEST(Text, WithoutControlsDropsControlAndBidiFormattingCharacters) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Tab, CR, LF and U+0085 each turn into one space, so CRLF gives two; the other controls vanish.
  // Only the ESC byte of a colour sequence goes, its printable "[31m" stays. The joiner U+200D is
  // kept.
  for (const Case& c : {Case{"a\u202Egnp.exe", "agnp.exe"}, Case{"one\r\ntwo\tthree", "one  two three"},
                        Case{"\x1b[31mred\x7f", "[31mred"}, Case{"\u0085x\u009by", " xy"},
                        Case{"\u200E\u200F\u061C\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069z", "z"},
                        Case{"Чат \u2014 ok \u200D\U0001F600", "Чат \u2014 ok \u200D\U0001F600"},
                        Case{"bad\xff", "bad\uFFFD"}})
    EXPECT_EQ(text::without_controls(c.in), c.out) << c.in;
  // The explicit length 3 carries the NUL into the string; without it the text would end after a.
  EXPECT_EQ(text::without_controls(std::string("a\0b", 3)), "ab");
}

TEST(Text, SplitLinesKnowsEveryBoundary) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  };
  // CRLF is one boundary, not two. A boundary at the very end opens no further line, but an empty
  // line in the middle is kept.
  for (const Case& c : std::vector<Case>{
           {"a\nb\r\nc\rd", {"a", "b", "c", "d"}},
           {"a\n", {"a"}},
           {"a\n\nb", {"a", "", "b"}},
           {"x\u2028y\u0085z\x0bw\x1cv", {"x", "y", "z", "w", "v"}},
           {"", {}},
       })
    EXPECT_EQ(text::split_lines(c.input), c.lines) << c.input;
}

TEST(Env, ExpandsThreeFormsAndKeepsUnknownReferences) {
#ifdef _WIN32
  ::_putenv_s("VELMORA_T1", "one");
  ::_putenv_s("VELMORA_NOPE", "");  // an empty value removes the variable
#else
  ::setenv("VELMORA_T1", "one", 1);
  ::unsetenv("VELMORA_NOPE");
#endif
  // The braces end the name before the x.
  EXPECT_EQ(expand_vars("%VELMORA_T1%/$VELMORA_T1/${VELMORA_T1}x"), "one/one/onex");
  EXPECT_EQ(expand_vars("%VELMORA_NOPE% $VELMORA_NOPE ${VELMORA_NOPE} 100% $"),
            "%VELMORA_NOPE% $VELMORA_NOPE ${VELMORA_NOPE} 100% $");
}

TEST(Wildcard, MatchesLikeShellPatterns) {
  struct Case {
    const char* pattern;
    const char* name;
    bool caseless;
    bool match;
  };
  // A "[" that is never closed stands for itself, and so do +, parentheses and the dot.
  for (const Case& c : std::vector<Case>{
           {"*.txt", "notes.txt", false, true},
           {"*.txt", "notes.TXT", false, false},
           {"*.txt", "notes.TXT", true, true},
           {"отчёт?.doc", "ОТЧЁТ1.doc", true, true},
           {"[abc]*", "beta", false, true},
           {"[!abc]*", "beta", false, false},
           {"a+b(1).txt", "a+b(1).txt", false, true},
           {"[", "[", false, true},
           {"*", "", false, true},
       })
    EXPECT_EQ(wildcard_match(c.pattern, c.name, c.caseless), c.match) << c.pattern << " ~ " << c.name;
}

TEST(Regex, UnicodeWordsAndCaselessMatching) {
  Regex word("\\bпривет\\b");
  // No flag is passed, so ignoring case is the default.
  EXPECT_TRUE(word.search("Скажи ПРИВЕТ миру"));
  // The т after the word is a word character too, so there is no boundary at that place.
  EXPECT_FALSE(word.search("приветствие"));
  EXPECT_THROW(Regex("(unclosed"), RegexError);
  Regex whole("ab+");
  EXPECT_TRUE(whole.full_match("abbb"));
  EXPECT_FALSE(whole.full_match("abbbc"));
}

}  // namespace
}  // namespace velmora
