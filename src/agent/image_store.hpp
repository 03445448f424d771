#pragma once
// The images of a session: image id -> standard Base64 of the image file's bytes, in the order they
// came. An image never changes once stored, so copies of the store share the texts: the copy of a
// session that is saved in the background costs no copy of its screenshots.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace velmora::agent {

class ImageStore {
 public:
  using Entry = std::pair<std::string, std::shared_ptr<const std::string>>;

  // Stores an image under `id`, replacing one of the same id.
  void add(std::string id, std::string base64);
  // The image's Base64, or null when there is none of that id.
  const std::string* find(std::string_view id) const;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

  // The object form of files and clients. Members whose value is not text hold no image and are left out.
  Json to_json() const;
  static ImageStore from_json(const Json& object);

 private:
  std::vector<Entry> entries_;
};

}  // namespace velmora::agent
