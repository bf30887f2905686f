#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace db {

// Prepared statements of one connection, keyed by their SQL text, least recently used
// evicted first so that a connection never holds more than `capacity` on the server.
template <class Handle>
class StatementCache {
 public:
  explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}

  // The handle for `sql`, now the most recently used; null when absent.
  Handle* Find(std::string_view sql) {
    auto it = index_.find(sql);
    if (it == index_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, it->second);
    return &it->second->second;
  }

  // Adds a handle for `sql` (not present yet) and returns the one evicted to make room.
  std::optional<Handle> Insert(std::string sql, Handle handle) {
    std::optional<Handle> evicted;
    if (entries_.size() >= capacity_ && !entries_.empty()) {
      index_.erase(std::string_view(entries_.back().first));
      evicted.emplace(std::move(entries_.back().second));
      entries_.pop_back();
    }
    entries_.emplace_front(std::move(sql), std::move(handle));
    index_.emplace(std::string_view(entries_.front().first), entries_.begin());
    return evicted;
  }

  // Removes and returns the handle for `sql`.
  std::optional<Handle> Erase(std::string_view sql) {
    auto it = index_.find(sql);
    if (it == index_.end()) return std::nullopt;
    std::optional<Handle> removed(std::move(it->second->second));
    entries_.erase(it->second);
    index_.erase(it);
    return removed;
  }

  std::size_t size() const { return entries_.size(); }

 private:
  using Entry = std::pair<std::string, Handle>;
  const std::size_t capacity_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string_view, typename std::list<Entry>::iterator> index_;
};

}  // namespace db
