#include "store/postgres/placeholders.h"

#include <algorithm>

#include "text/ascii.h"

namespace store {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return text::is_ascii_letter(c) || is_digit(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// A scanner over the text that copies what it passes.
class scanner {
 public:
  explicit scanner(std::string_view sql) : sql_(sql) {}

  numbered_statement run() {
    while (at_ < sql_.size()) step();
    return std::move(out_);
  }

 private:
  void step() {
    char c = sql_[at_];
    if (c == '\'') return quoted('\'', escapes_with_backslash());
    if (c == '"') return quoted('"', false);
    if (c == '-' && next_is('-')) return line_comment();
    if (c == '/' && next_is('*')) return block_comment();
    if (c == '$' && dollar_quote()) return;
    if (c == '?') return placeholder();
    copy(1);
  }

  bool next_is(char c) const { return at_ + 1 < sql_.size() && sql_[at_ + 1] == c; }

  void copy(std::size_t n) {
    n = std::min(n, sql_.size() - at_);
    out_.text.append(sql_.substr(at_, n));
    at_ += n;
  }

  // E'...' (or e'...'): the letter stands alone before the quote.
  bool escapes_with_backslash() const {
    if (at_ == 0 || (sql_[at_ - 1] != 'E' && sql_[at_ - 1] != 'e')) return false;
    return at_ == 1 || !is_identifier_char(sql_[at_ - 2]);
  }

  // Up to and with the closing quote; a doubled quote stands for one.
  void quoted(char quote, bool backslash_escapes) {
    copy(1);
    while (at_ < sql_.size()) {
      char c = sql_[at_];
      if (backslash_escapes && c == '\\') {
        copy(2);
      } else if (c == quote && next_is(quote)) {
        copy(2);
      } else {
        copy(1);
        if (c == quote) return;
      }
    }
  }

  void line_comment() {
    std::size_t end = sql_.find('\n', at_);
    copy(end == std::string_view::npos ? sql_.size() - at_ : end - at_);
  }

  void block_comment() {
    int depth = 0;
    while (at_ < sql_.size()) {
      if (sql_[at_] == '/' && next_is('*')) {
        ++depth;
        copy(2);
      } else if (sql_[at_] == '*' && next_is('/')) {
        copy(2);
        if (--depth == 0) return;
      } else {
        copy(1);
      }
    }
  }

  // $tag$ ... $tag$, the tag empty or an identifier not starting with a
  // digit. False, copying nothing, when the "$" starts no such quote ($1,
  // or part of an identifier).
  bool dollar_quote() {
    if (at_ > 0 && is_identifier_char(sql_[at_ - 1])) return false;
    std::size_t end = at_ + 1;
    if (end < sql_.size() && is_digit(sql_[end])) return false;
    while (end < sql_.size() && is_identifier_char(sql_[end]) && sql_[end] != '$') ++end;
    if (end >= sql_.size() || sql_[end] != '$') return false;
    std::string_view tag = sql_.substr(at_, end - at_ + 1);
    std::size_t close = sql_.find(tag, end + 1);
    copy(close == std::string_view::npos ? sql_.size() - at_ : close + tag.size() - at_);
    return true;
  }

  void placeholder() {
    ++at_;
    std::size_t digits = at_;
    while (digits < sql_.size() && is_digit(sql_[digits])) ++digits;
    int number = counted_ + 1;
    if (digits > at_) {
      std::string_view written = sql_.substr(at_, digits - at_);
      number = 0;
      for (char d : written) number = std::min(number * 10 + (d - '0'), 1 << 20);
      at_ = digits;
    }
    counted_ = std::max(counted_, number);
    out_.parameters = std::max(out_.parameters, number);
    out_.text += '$';
    out_.text += std::to_string(number);
  }

  std::string_view sql_;
  std::size_t at_ = 0;
  int counted_ = 0;  // SQLite numbers a bare "?" one past the highest so far
  numbered_statement out_;
};

}  // namespace

numbered_statement number_placeholders(std::string_view sql) { return scanner(sql).run(); }

}  // namespace store
