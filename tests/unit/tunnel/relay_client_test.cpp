// The relay client: its group of connections, and its retries against an address where nothing
// listens (the pauses double up to the limit, and the key never shows in the error text).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "tunnel/connection_group.hpp"
#include "tunnel/relay_client.hpp"

namespace velmora::tunnel {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

struct FakeConnection {
  bool aborted = false;
  void abort() { aborted = true; }
};

// A main connection that lives on while phones come and go holds only the phones still there; its
// end ends those, and any that arrive later.
TEST(RelayClientTest, TheGroupForgetsEndedConnectionsAndEndsTheRest) {
  ConnectionGroup<FakeConnection> group;
  auto staying = std::make_shared<FakeConnection>();
  group.add(staying);
  for (int phone = 0; phone < 1000; ++phone) group.add(std::make_shared<FakeConnection>());
  EXPECT_LE(group.size(), 2u);
  group.close();
  EXPECT_TRUE(staying->aborted);
  EXPECT_EQ(group.size(), 0u);
  auto late = std::make_shared<FakeConnection>();
  group.add(late);
  EXPECT_TRUE(late->aborted);
}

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
      [](std::shared_ptr<net::MessageConnection>, RelayClient::Arrival) -> asio::awaitable<void> { co_return; },
      [&](Json record) -> asio::awaitable<void> {
        if (record["state"] == "connecting") attempts.push_back(Clock::now());
        records.push_back(record);
        co_return;
      },
      [] { return std::string("t"); }, nullptr);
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

TEST(RelayClientTest, MaskHidesEveryEncodedFormOfTheKey) {
  const std::string key = "k/y+ z";
  const std::pair<std::string, std::string> cases[] = {
      {"key=k%2Fy%2B%20z&conn=1", "key=***&conn=1"},    // percent-encoded, upper case
      {"key=k%2fy%2b%20z", "key=***"},                  // lower case
      {"key=k%2Fy%2b+z", "key=***"},                    // form-encoded blank, mixed case
      {"(k/y+ z) k%2Fy", "(***) k%2Fy"},                // as it is; a part of it stays
      {"%6B%2F%79%2B%20%7A!", "***!"},                  // every byte escaped
      {"k%2Fy%2", "k%2Fy%2"},                           // a cut escape is no match
  };
  for (const auto& [text, masked] : cases) EXPECT_EQ(mask_secret(text, key), masked) << text;
}

TEST(RelayClientTest, ABadAddressGoesIntoTheErrorWithoutItsQuery) {
  asio::io_context loop;
  std::vector<Json> records;
  RelayClient client(
      "http://bad host", "pc1", "k/y+ z",
      [](std::shared_ptr<net::MessageConnection>, RelayClient::Arrival) -> asio::awaitable<void> { co_return; },
      [&](Json record) -> asio::awaitable<void> {
        records.push_back(record);
        co_return;
      },
      [] { return std::string("t"); }, nullptr);
  client.first_pause = std::chrono::milliseconds(1000);
  asio::co_spawn(loop, client.start(), asio::detached);
  while (records.size() < 2) loop.run_one();
  const std::string error = records[1]["error"];
  EXPECT_NE(error.find("неверный адрес"), std::string::npos) << error;
  EXPECT_EQ(error.find('?'), std::string::npos) << error;
  EXPECT_EQ(error.find("key"), std::string::npos) << error;
  EXPECT_EQ(error.find("k%2F"), std::string::npos) << error;
  asio::co_spawn(loop, client.stop(), asio::detached);
  loop.run_for(std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace velmora::tunnel
