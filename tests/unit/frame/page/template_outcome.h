// What a piece of the template engine produced before it stopped: the output
// so far and the text of the failure that stopped it ("" when none did).
// Shared by the escaping and template-set tests, whose cases expect both.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace frame {

struct template_outcome {
  std::string output;
  std::string failure;
  bool operator==(const template_outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const template_outcome& o) {
  return os << "output " << testing::PrintToString(o.output) << ", failure "
            << testing::PrintToString(o.failure);
}

}  // namespace frame
