#include "tools/admin/typed_row.h"

namespace admin {

typed_row::typed_row(std::span<const column_kind> kinds) {
  for (column_kind kind : kinds) {
    cells_.push_back(kind == column_kind::integer ? cell(std::int64_t{0}) : cell(std::string()));
  }
  // After the last push_back: the cells move no more.
  for (cell& c : cells_) std::visit([&](auto& value) { fields_.push_back(&value); }, c);
}

}  // namespace admin
