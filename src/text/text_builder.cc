/*
 * Fills one block at a time and joins the blocks only in take().
 */
#include "text/text_builder.h"

#include <algorithm>
#include <utility>

namespace text {

void text_builder::append(std::string_view part) {
  while (!part.empty()) {
    // A full block moves out only when more bytes come, so a text of exactly block_size stays in
    // last_ and take() hands it over uncopied.
    if (last_.size() == block_size) {
      full_blocks_size_ += last_.size();
      full_blocks_.push_back(std::move(last_));
      last_ = std::string();
      last_.reserve(block_size);
    }
    const std::size_t room = block_size - last_.size();
    const std::size_t count = std::min(room, part.size());
    last_.append(part.substr(0, count));
    part.remove_prefix(count);
  }
}

std::string text_builder::take() {
  if (full_blocks_.empty()) return std::exchange(last_, std::string());
  std::string whole;
  // Reserved before the join, while the sizes that size() adds up are still intact.
  whole.reserve(size());
  for (std::string& block : full_blocks_) {
    whole += block;
    std::string().swap(block);  // freed as soon as it is copied
  }
  whole += last_;
  full_blocks_.clear();
  full_blocks_size_ = 0;
  last_ = std::string();
  return whole;
}

}  // namespace text
