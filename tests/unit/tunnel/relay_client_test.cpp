// The relay client's retries against an address where nothing listens: the pauses double up to the
// limit, and the key never shows in the error text.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "tunnel/relay_client.hpp"

namespace velmora::tunnel {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

TEST(RelayClientTest, PausesGrowWhileTheRelayIsUnreachable) {
  asio::io_context loop;
  unsigned short port;
  {
    asio::ip::tcp::acceptor probe(loop, {asio::ip::make_address("127.0.0.1"), 0});
    port = probe.local_endpoint().port();
  }
  std::vector<Clock::time_point> attempts;
  std::vector<Json> records;
  RelayClient client(
      "http://127.0.0.1:" + std::to_string(port) + "//", "pc1", "key-0123456789",
      [](std::shared_ptr<server::Connection>) -> asio::awaitable<void> { co_return; },
      [&](Json record) -> asio::awaitable<void> {
        if (record["state"] == "connecting") attempts.push_back(Clock::now());
        records.push_back(record);
        co_return;
      },
      [](const std::string&) { return true; });
  client.first_pause = std::chrono::milliseconds(40);
  client.max_pause = std::chrono::milliseconds(160);
  asio::co_spawn(loop, client.start(), asio::detached);
  while (attempts.size() < 6) loop.run_one();

  // Pauses 40, 80, 160, 160, 160 ms: each at least as long as its step.
  std::vector<int> expected = {40, 80, 160, 160, 160};
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(attempts[i + 1] - attempts[i]).count(), expected[i]);
  EXPECT_EQ(records[0], Json({{"type", "relay"}, {"state", "connecting"}, {"error", ""},
                              {"url", "http://127.0.0.1:" + std::to_string(port)}, {"id", "pc1"}}));
  EXPECT_EQ(records[1]["state"], "reconnecting");
  EXPECT_NE(records[1]["error"], "");
  for (const auto& record : records) EXPECT_EQ(json::compact(record).find("key-0123456789"), std::string::npos);

  asio::co_spawn(loop, client.stop(), asio::detached);
  loop.run_for(std::chrono::milliseconds(100));
  EXPECT_EQ(client.status()["state"], "stopped");
}

TEST(RelayClientTest, MaskHidesEveryOccurrence) {
  EXPECT_EQ(mask_secret("ws://h/pc?id=a&key=s3 failed (s3)", "s3"), "ws://h/pc?id=a&key=*** failed (***)");
  EXPECT_EQ(mask_secret("text", ""), "text");
}

}  // namespace
}  // namespace velmora::tunnel
