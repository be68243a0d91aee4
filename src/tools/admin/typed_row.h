// A row to read a result into, column by column, as integers or texts: the
// two types of the service's fields (store/database.h). Not copyable (the
// fields point into it); one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "store/database.h"

namespace admin {

enum class column_kind { integer, text };

using cell = std::variant<std::int64_t, std::string>;

class typed_row {
 public:
  // Cells of `kinds`, in order: 0 for an integer, empty for a text.
  explicit typed_row(std::span<const column_kind> kinds);
  typed_row(const typed_row&) = delete;
  typed_row& operator=(const typed_row&) = delete;

  // The fields to read into, one for each cell; valid while the row lives.
  std::span<const store::field> fields() const { return fields_; }
  const std::vector<cell>& cells() const { return cells_; }

 private:
  std::vector<cell> cells_;
  std::vector<store::field> fields_;
};

}  // namespace admin
