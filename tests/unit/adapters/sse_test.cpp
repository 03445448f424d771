/*
 * Feeds the stream readers text cut into pieces and checks that lines and events come out the same
 * as from an uncut body. A reader keeps unfinished input between calls of `feed`, so tests that
 * follow one stream use one reader throughout. The last test checks the exact sizes at which a
 * line or an event becomes too long.
 */
#include <gtest/gtest.h>

#include "providers/sse.hpp"

using velmora::providers::LineReader;
using velmora::providers::SseEvent;
using velmora::providers::SseReader;

namespace {

// The cuts are offsets from the start of the body and must not descend, or the unsigned `cut -
// from` would wrap. Cuts {3, 7} of a 10-byte body give pieces of 3, 4 and 3 bytes; the body's size
// is added as the last cut so that the tail is fed too.
std::vector<SseEvent> read_in_pieces(const std::string& body, std::vector<std::size_t> cuts) {
  SseReader reader;
  std::vector<SseEvent> events;
  std::size_t from = 0;
  cuts.push_back(body.size());
  for (std::size_t cut : cuts) {
    for (auto& event : reader.feed(std::string_view(body).substr(from, cut - from))) events.push_back(event);
    from = cut;
  }
  return events;
}

}  // namespace

TEST(SseReader, SameEventsWhereverTheBodyIsCut) {
  // CRLF and LF endings, a comment, a named event, two data lines, a UTF-8 text and a BOM.
  const std::string body =
      "\xEF\xBB\xBF: keep-alive\r\n\r\n"
      "event: content_block_delta\r\ndata: {\"text\":\"Привет 👋\"}\r\n\r\n"
      "data: line one\ndata:line two\n\n"
      "data: [DONE]\n\n";
  // Four blocks give three events, because the comment block has no data. Two data lines are
  // joined by a line feed, with or without a space after the colon.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"content_block_delta", "{\"text\":\"Привет 👋\"}"}, {"", "line one\nline two"}, {"", "[DONE]"}};
  // The first cut visits every byte offset, so it also falls inside the BOM, inside a multi-byte
  // character and between CR and LF. When both cuts are equal the middle piece is empty.
  for (std::size_t first = 0; first <= body.size(); ++first) {
    for (std::size_t second = first; second <= body.size(); second += 3) {
      auto events = read_in_pieces(body, {first, second});
      ASSERT_EQ(events.size(), expected.size()) << first << " " << second;
      for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].event, expected[i].first);
        EXPECT_EQ(events[i].data, expected[i].second) << first << " " << second;
      }
    }
  }
}

TEST(SseReader, EventsEndOnlyAtAnEmptyLine) {
  SseReader reader;
  EXPECT_TRUE(reader.feed("event: ping\n\n").empty());  // no data: no event
  EXPECT_TRUE(reader.feed("data: cut off at the end").empty());
  // The first CR ends the line left over from the previous call and the second makes the empty
  // line that completes its event.
  auto events = reader.feed("\r\rdata: x\n\n");  // CR alone ends lines too
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].data, "cut off at the end");
  EXPECT_EQ(events[1].data, "x");
}

TEST(LineReader, KeepsACrlfSplitBetweenPiecesAsOneEnding) {
  LineReader lines;
  EXPECT_EQ(lines.feed("a\r"), std::vector<std::string>{"a"});
  // The leading line feed belongs to the CR of the previous piece. Taken as an ending of its own,
  // it would put an empty line before "b".
  EXPECT_EQ(lines.feed("\nb\r\n\nc"), (std::vector<std::string>{"b", ""}));
  EXPECT_EQ(lines.finish(), "c");
  EXPECT_EQ(lines.finish(), std::nullopt);
}

TEST(SseReader, ALineOrAnEventBeyondItsLimitBreaksTheStream) {
  using velmora::providers::MAX_SSE_EVENT;
  using velmora::providers::MAX_SSE_LINE;
  using velmora::providers::SseTooLong;
  // Two halves and the line feed that joins them make one byte more than the event limit; dropping
  // one byte from the second half lands exactly on it.
  const std::string half(MAX_SSE_EVENT / 2, 'x');
  struct Case {
    std::vector<std::string> pieces;
    const char* failure;  // nullptr: read without failure
  };
  // "data: " takes 6 bytes and counts towards the line limit, so the first row's line is exactly
  // as long as allowed. The second row fails on one more byte, before a line ending has come.
  const Case cases[] = {
      {{"data: " + std::string(MAX_SSE_LINE - 6, 'x') + "\n\n"}, nullptr},
      {{"data: " + std::string(MAX_SSE_LINE - 6, 'x'), "x"}, "строка потока длиннее 16 МиБ"},
      {{"data: " + half + "\n", "data: " + half + "\n\n"}, "событие потока длиннее 16 МиБ"},
      {{"data: " + half + "\n", "data: " + half.substr(1) + "\n\n"}, nullptr},  // the line feed between counts
  };
  for (const Case& c : cases) {
    SseReader reader;
    std::string failure;
    std::size_t events = 0;
    try {
      for (const std::string& piece : c.pieces) events += reader.feed(piece).size();
    } catch (const SseTooLong& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure, c.failure ? c.failure : "");
    EXPECT_EQ(events, c.failure ? 0u : 1u);
  }
}
