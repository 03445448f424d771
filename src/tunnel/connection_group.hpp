#pragma once
// The connections opened for one main relay connection, ended together when it ends. It holds them
// weakly: each lives as long as the phone or the request it serves.
#include <memory>
#include <vector>

namespace velmora::tunnel {

template <class Connection>
class ConnectionGroup {
 public:
  // A connection added after the group ended is ended at once.
  void add(const std::shared_ptr<Connection>& connection) {
    if (closed_) connection->abort();
    // Ended ones go first: a main connection may live for weeks while phones come and go.
    std::erase_if(members_, [](const auto& member) { return member.expired(); });
    members_.push_back(connection);
  }

  void close() {
    closed_ = true;
    for (auto& member : members_)
      if (auto connection = member.lock()) connection->abort();
    members_.clear();
  }

  std::size_t size() const { return members_.size(); }

 private:
  bool closed_ = false;
  std::vector<std::weak_ptr<Connection>> members_;
};

}  // namespace velmora::tunnel
