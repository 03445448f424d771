#pragma once
#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.hpp"
#include "util/files.hpp"

namespace velmora::config {

// A settings file in a fresh folder of its own.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("velmora-config-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    path_ = dir_ / "config.json";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void write(const std::string& text) { write_file_atomic(path_, text); }
  Json on_disk() const { return Json::parse(read_file(path_)); }

  std::filesystem::path dir_, path_;
};

}  // namespace velmora::config
