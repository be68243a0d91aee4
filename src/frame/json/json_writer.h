// The indented JSON renderer: the exact layout of every JSON answer of the
// service.
//
// Layout: each member of an object and each element of an array on a line of
// its own, indented by four spaces per level; ": " between key and value; a
// comma after every member or element but the last; an empty object or array
// as {} or []; no line feed after the final closing bracket. Text is escaped
// by the table in escape_json_text(). Not thread-safe; one writer per answer.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/json/json_record.h"

namespace frame {

// Builds one JSON text in memory. The calls must form a well-nested value:
// inside an object every value is preceded by key(), inside an array none is,
// and every begin_ is closed by its end_. The writer does not check this; the
// renderer below is its only caller.
class json_writer {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next member; the value follows with one of the calls below.
  void key(std::string_view name);
  void value(std::int64_t number);
  void value(std::string_view text);
  void null();

  // The text written so far.
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  // Separates a value from the one before it and starts its line, unless it
  // follows its key on the key's line.
  void before_value();
  void newline_and_indent();

  std::string out_;
  // One entry per open object or array: whether it has received an element.
  std::vector<bool> open_;
  bool after_key_ = false;
};

// Appends `text` to `out` as a JSON string, quotes included: " \ and the
// control characters escaped (\n \r \t, others as \u00xx), < > & as \u003c
// \u003e \u0026, U+2028 and U+2029 as \u2028 and \u2029, and every byte that
// is not part of valid UTF-8 as \ufffd. Everything else, "/" and U+007F
// included, is copied unchanged.
void escape_json_text(std::string& out, std::string_view text);

// Writes a described record (see json_record.h) as an object whose members
// are its fields in order.
template <class Record>
  requires requires(Record& r) { json_fields(r); }
void write_json(json_writer& out, const Record& record);

// Writes a list of records as an array, or null when it holds no element.
template <class Record>
void write_json(json_writer& out, const std::vector<Record>& list) {
  if (list.empty()) {
    out.null();
    return;
  }
  out.begin_array();
  for (const Record& item : list) write_json(out, item);
  out.end_array();
}

// The list member of a record: `json_field{"tasks", frame::list_of(a.Tasks)}`.
template <class Record>
json_list list_of(const std::vector<Record>& items) {
  return json_list{&items, [](json_writer& out, const void* p) {
                     write_json(out, *static_cast<const std::vector<Record>*>(p));
                   }};
}

// Writes `count` fields as one object, in order. write_json() of a record
// calls it with the record's json_fields().
void write_json_fields(json_writer& out, const json_field* fields, std::size_t count);

template <class Record>
  requires requires(Record& r) { json_fields(r); }
void write_json(json_writer& out, const Record& record) {
  // The field list holds pointers to non-const fields because the binder
  // writes through the same description; rendering only reads them.
  auto fields = json_fields(const_cast<Record&>(record));
  write_json_fields(out, fields.data(), fields.size());
}

// The whole indented JSON text of a record or a list of records.
template <class Value>
std::string to_indented_json(const Value& value) {
  json_writer out;
  write_json(out, value);
  return out.take();
}

}  // namespace frame
