#pragma once
// A fresh folder under the system's temporary folder, removed with the object.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "util/files.hpp"
#include "util/ids.hpp"

namespace velmora::test {

class TempDir {
 public:
  TempDir() : path_(std::filesystem::temp_directory_path() / ("velmora-test-" + new_id(12))) {
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string text() const { return path_text(path_); }

  // Writes `bytes` to the relative path, creating its folders; returns the full path.
  std::filesystem::path write(const std::string& relative, std::string_view bytes) const {
    std::filesystem::path file = path_ / to_path(relative);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace velmora::test
