#include "store/postgres/statement_cache.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>

namespace store {
namespace {

// 64 random bits in hexadecimal: two processes draw the same with a chance
// far below anything else that can go wrong.
std::string process_token() {
  std::random_device random;
  std::uint64_t bits = (std::uint64_t{random()} << 32) ^ random();
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
  return hex;
}

}  // namespace

std::string unique_statement_name() {
  static const std::string prefix = "tally_" + process_token() + "_";
  static std::atomic<std::uint64_t> named{0};
  return prefix + std::to_string(++named);
}

const std::string* statement_cache::find(const std::string& text) {
  auto found = entries_.find(text);
  if (found == entries_.end()) return nullptr;
  found->second.used = ++clock_;
  return &found->second.name;
}

std::optional<std::string> statement_cache::add(const std::string& text, std::string name) {
  entries_.insert_or_assign(text, entry{std::move(name), ++clock_});
  if (entries_.size() <= bound_) return std::nullopt;
  // A linear search: the bound is small, and an eviction rare.
  auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
    return a.second.used < b.second.used;
  });
  std::string evicted = std::move(oldest->second.name);
  entries_.erase(oldest);
  return evicted;
}

std::optional<std::string> statement_cache::drop(const std::string& text) {
  auto found = entries_.find(text);
  if (found == entries_.end()) return std::nullopt;
  std::string name = std::move(found->second.name);
  entries_.erase(found);
  return name;
}

}  // namespace store
