#include "frame/files/conditional_request.h"

#include <optional>

#include "frame/http/http_date.h"

namespace frame {
namespace {

// The three-valued result of one condition: absent (or not applicable), holds,
// does not hold.
enum class condition { none, holds, fails };

bool is_get_or_head(std::string_view method) { return method == "GET" || method == "HEAD"; }

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Takes one entity tag (W/"..." or "...") off the front of `text`; nothing
// when the front holds no well-formed tag.
std::optional<std::string_view> take_entity_tag(std::string_view& text) {
  std::size_t start = text.starts_with("W/") ? 2 : 0;
  if (text.size() < start + 2 || text[start] != '"') return std::nullopt;
  for (std::size_t i = start + 1; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      std::string_view tag = text.substr(0, i + 1);
      text.remove_prefix(i + 1);
      return tag;
    }
    bool etagc = c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80;
    if (!etagc) return std::nullopt;
  }
  return std::nullopt;
}

// Whether a list of entity tags, or "*", matches the file. The file has no
// tag, so only "*" can match; a malformed list matches nothing.
bool tag_list_matches(std::string_view list) {
  for (;;) {
    list = trim_ows(list);
    if (list.empty()) return false;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') return true;
    if (!take_entity_tag(list)) return false;
    // A well-formed tag never equals the file's missing one.
  }
}

condition check_if_match(std::string_view value) {
  if (value.empty()) return condition::none;
  return tag_list_matches(value) ? condition::holds : condition::fails;
}

// If-Unmodified-Since holds when the file is not newer than the date.
condition check_if_unmodified_since(std::string_view value, modification_time modified) {
  if (value.empty() || !modified.known) return condition::none;
  std::optional<std::time_t> date = parse_http_date(value);
  if (!date) return condition::none;
  return modified.seconds <= *date ? condition::holds : condition::fails;
}

// If-None-Match "fails" when a tag matches, which asks for 304 (or 412).
condition check_if_none_match(std::string_view value) {
  if (value.empty()) return condition::none;
  return tag_list_matches(value) ? condition::fails : condition::holds;
}

// If-Modified-Since "fails" when the file is not newer than the date.
condition check_if_modified_since(std::string_view method, std::string_view value,
                                  modification_time modified) {
  if (!is_get_or_head(method) || value.empty() || !modified.known) return condition::none;
  std::optional<std::time_t> date = parse_http_date(value);
  if (!date) return condition::none;
  return modified.seconds <= *date ? condition::fails : condition::holds;
}

// If-Range holds only for a date equal to the modification time.
condition check_if_range(std::string_view method, std::string_view value,
                         modification_time modified) {
  if (!is_get_or_head(method) || value.empty()) return condition::none;
  std::string_view rest = trim_ows(value);
  if (take_entity_tag(rest)) return condition::fails;
  std::optional<std::time_t> date = parse_http_date(value);
  return date && *date == modified.seconds ? condition::holds : condition::fails;
}

}  // namespace

bool not_modified_since(std::string_view method, std::string_view if_modified_since,
                        modification_time modified) {
  return check_if_modified_since(method, if_modified_since, modified) == condition::fails;
}

precondition_outcome evaluate_preconditions(const conditional_headers& headers,
                                            modification_time modified) {
  condition match = check_if_match(headers.if_match);
  if (match == condition::none) {
    match = check_if_unmodified_since(headers.if_unmodified_since, modified);
  }
  if (match == condition::fails) return {precondition_verdict::precondition_failed, {}};

  switch (check_if_none_match(headers.if_none_match)) {
    case condition::fails:
      return {is_get_or_head(headers.method) ? precondition_verdict::not_modified
                                             : precondition_verdict::precondition_failed,
              {}};
    case condition::none:
      if (not_modified_since(headers.method, headers.if_modified_since, modified)) {
        return {precondition_verdict::not_modified, {}};
      }
      break;
    case condition::holds:
      break;
  }

  precondition_outcome outcome;
  outcome.range = headers.range;
  if (!outcome.range.empty() &&
      check_if_range(headers.method, headers.if_range, modified) == condition::fails) {
    outcome.range = {};
  }
  return outcome;
}

}  // namespace frame
