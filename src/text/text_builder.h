// A text built from many parts, such as a JSON string that arrives in the
// pieces the parser was fed. A std::string grown part by part doubles its
// room as it goes: at the end it holds up to twice the text, and while it
// moves to a larger block the old and the new one are both held, up to three
// times the text. This builder keeps a long text in blocks of a fixed size
// instead, and joins them once, into a string of the text's exact size.
// One builder per text; not thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace text {

class text_builder {
 public:
  // A text of up to one block costs what a std::string costs; beyond it,
  // the text is kept in blocks of this size.
  static constexpr std::size_t block_size = 1 << 20;

  void append(std::string_view part);

  std::size_t size() const { return full_blocks_size_ + last_.size(); }

  // The whole text, leaving the builder empty. While the blocks are joined,
  // the text is held once and one block over.
  std::string take();

 private:
  std::vector<std::string> full_blocks_;
  std::size_t full_blocks_size_ = 0;
  std::string last_;  // the block being filled
};

}  // namespace text
