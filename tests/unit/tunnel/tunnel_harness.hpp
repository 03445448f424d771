#pragma once
// What the tunnel tests share: a tunnel whose change records are kept, a loop run until a condition
// holds, and the command lines that stand-ins of `cloudflared` record.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tunnel/tunnel.hpp"

namespace velmora::tunnel {

class TunnelHarness : public ::testing::Test {
 protected:
  // The domain of the stand-ins' addresses.
  static constexpr const char* DOMAIN = "tunnels.test";

  void make_tunnel(int port) {
    tunnel = std::make_unique<CloudflareTunnel>(port, [this](Json record) -> boost::asio::awaitable<void> {
      records.push_back(record);
      co_return;
    });
    tunnel->domain = DOMAIN;
  }

  // Runs the loop until `done` holds (false after 10 s).
  bool run_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      loop.run_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  void run(boost::asio::awaitable<void> task) {
    bool finished = false;
    boost::asio::co_spawn(loop, std::move(task), [&](std::exception_ptr) { finished = true; });
    ASSERT_TRUE(run_until([&] { return finished; }));
  }
  // Runs the loop until a change to `state` has been told (the state itself changes on the reader's
  // thread before the loop tells it).
  bool run_until_told(const std::string& state) {
    return run_until([&] { return !records.empty() && records.back()["state"] == state; });
  }
  void settle(std::chrono::milliseconds time = std::chrono::milliseconds(300)) { loop.run_for(time); }

  // The command lines a stand-in recorded in the file "launches" of its folder, one a line.
  static std::vector<std::string> launches(const std::filesystem::path& dir) {
    std::vector<std::string> lines;
    std::ifstream file(dir / "launches");
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const auto& record : records) out.push_back(record["state"]);
    return out;
  }

  boost::asio::io_context loop;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard = boost::asio::make_work_guard(loop);
  std::vector<Json> records;
  std::unique_ptr<CloudflareTunnel> tunnel;
};

}  // namespace velmora::tunnel
