// CSV fields and records as RFC 4180 has them.
#include "tools/admin/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

namespace admin {
namespace {

TEST(csv_field, QuotesOnlyWhatMustBeQuoted) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Morning run", "Morning run"},
      {"", ""},
      {" padded ", " padded "},  // spaces belong to the field
      {"=1+1", "=1+1"},          // the data as it is
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"run, then swim", R"("run, then swim")"},
      {R"(the "long" run)", R"("the ""long"" run")"},
      {R"(")", R"("""")"},
      {"two\nlines", "\"two\nlines\""},
      {"carriage\rreturn", "\"carriage\rreturn\""},
      {"a\r\nb", "\"a\r\nb\""},
  };
  for (auto [value, field] : cases) EXPECT_EQ(csv_field(value), field) << value;
}

TEST(csv_record, SeparatesWithCommasAndEndsInCrLf) {
  const std::string values[] = {"7", "a,b", "", R"(say "hi")"};
  EXPECT_EQ(csv_record(values), "7,\"a,b\",,\"say \"\"hi\"\"\"\r\n");
}

}  // namespace
}  // namespace admin
