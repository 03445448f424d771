/*
 * Keeps the images as a list of id and shared text in order of arrival, searched linearly, and
 * turns it into a JSON object and back.
 */
#include "agent/image_store.hpp"

#include <algorithm>

namespace velmora::agent {

void ImageStore::add(std::string id, std::string base64) {
  auto text = std::make_shared<const std::string>(std::move(base64));
  auto same = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == id; });
  if (same != entries_.end()) {
    // Only this store's pointer changes: the entry keeps its place, and copies of the store keep
    // the old text.
    same->second = std::move(text);
  } else {
    entries_.emplace_back(std::move(id), std::move(text));
  }
}

// The pointer is borrowed: it lasts only while some store still holds that text.
const std::string* ImageStore::find(std::string_view id) const {
  // Newest first: the images asked for are mostly the latest ones.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if (it->first == id) return it->second.get();
  return nullptr;
}

Json ImageStore::to_json() const {
  Json object = Json::object();
  for (const auto& [id, text] : entries_) object[id] = *text;
  return object;
}

ImageStore ImageStore::from_json(const Json& object) {
  ImageStore store;
  for (auto it = object.begin(); it != object.end(); ++it)
    if (it.value().is_string()) store.add(it.key(), it.value().get<std::string>());
  return store;
}

}  // namespace velmora::agent
