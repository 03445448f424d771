#pragma once
// One chat: its history for the model, its events for the clients, its images and token usage.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "agent/image_store.hpp"
#include "util/json.hpp"

namespace velmora::agent {

struct Usage {
  long long input = 0;
  long long output = 0;
  // Input tokens the services read from and wrote to their prompt caches (as far as they report them).
  long long cache_read = 0;
  long long cache_write = 0;

  Usage& operator+=(const Usage& other);
  // {"input", "output"}, and the cache counts once there are any.
  Json to_json() const;
};

class Session {
 public:
  std::string id;        // 12 hexadecimal digits
  std::string title;     // empty until the first message or a rename
  double created = 0;
  double updated = 0;    // time of the last stored event
  Json history = Json::array();  // neutral history entries
  Json events = Json::array();   // stored event envelopes
  ImageStore images;
  Usage usage;
  // For the chat of an external agent (a client of the Model Context Protocol): {"name", "version"}
  // of that client; null for the owner's own chats. Written last in the file, and only when set.
  Json external;

  // The folder the session's file lives in.
  std::filesystem::path dir;
  // Set when the session is deleted: its later saves write nothing.
  bool deleted = false;

  std::filesystem::path file() const { return dir / (id + ".json"); }

  // Writes "{id}.json" (one line, members in order) through a sibling ".tmp" and one rename, now, on
  // the calling thread; nothing for a deleted session. Throws std::filesystem::filesystem_error when it
  // cannot be written. The agent's saves go through its SessionWriter, the file's only writer.
  void write() const;
  // The file's text.
  std::string to_text() const;

  // Reads a session file. Throws std::runtime_error (or a JSON failure) for a file that is unreadable,
  // not JSON, without an id, or with members of the wrong type.
  static std::shared_ptr<Session> load(const std::filesystem::path& path);

  // The summary clients list: id, title ("Новый чат" while empty), created, updated, messages, and
  // `external` for the chat of an external agent.
  Json to_meta() const;
};

// The title a first message gives: its first non-blank line cut to 60 characters; "Изображение" for
// a message without text.
std::string automatic_title(std::string_view text);

}  // namespace velmora::agent
