// The statements a PostgreSQL session has prepared, by their text, and the
// names they are prepared under.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace store {

// A name for a statement that no other statement of this process, nor of
// any other process (a random token, drawn once a process), is given: a
// pooler in front of the server may pass one server session from client to
// client, and with it the statements prepared there. Thread-safe.
std::string unique_statement_name();

// At most `bound` texts, the least recently used leaving first. One owner
// at a time, as its session.
class statement_cache {
 public:
  explicit statement_cache(std::size_t bound) : bound_(bound) {}

  // The name `text` is prepared under, now the most recently used; null
  // when it is not cached. Valid until the cache next changes.
  const std::string* find(const std::string& text);
  // Remembers that `text` (not cached yet) is prepared as `name`. When that
  // passes the bound, the least recently used text leaves, and the name it
  // was prepared under is returned, for the session to deallocate.
  std::optional<std::string> add(const std::string& text, std::string name);
  // Forgets `text`; the name it was prepared under, if it was cached.
  std::optional<std::string> drop(const std::string& text);
  // Forgets every text.
  void clear() { entries_.clear(); }

 private:
  struct entry {
    std::string name;
    std::uint64_t used;  // when it was last found or added, by clock_
  };

  const std::size_t bound_;
  std::unordered_map<std::string, entry> entries_;
  std::uint64_t clock_ = 0;
};

}  // namespace store
