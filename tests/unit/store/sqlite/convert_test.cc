// Every form a stored value can take, into both kinds of field, read through
// real tables: the declared type and the storage class decide the form, the
// field kind the conversion.
#include "store/convert.h"

#include <gtest/gtest.h>

#include <string>

#include "store/database.h"
#include "store/sqlite/connection.h"
#include "store_fixture.h"

namespace store {
namespace {

// Selects which of two variables the read goes into: a std::int64_t or a std::string.
enum class kind { integer, text };

// One row of the table below: a value as SQL stores it, and what reading it into one kind of field
// must give.
struct conversion_case {
  // Pasted into CREATE TABLE as it stands. Empty declares no type, so SQLite applies no conversion
  // and the value keeps the storage class of its literal.
  const char* declared;  // the column's declared type
  const char* literal;   // the SQL value inserted
  // Compared with typeof(v) before the conversion is tried, because the column's affinity can
  // change the literal: '007' in a NUMERIC column is stored as the integer 7.
  const char* storage;   // the storage class it must end up in
  kind field;
  // An integer is compared in its decimal form. A failure leaves out the scan error prefix, which
  // the test puts in front.
  std::string expected;  // the field's new value, or the failure's text
  bool fails = false;
};

// Begins with the parenthesis that closes the quoted value, so "converting text (\"12a\"" plus
// this reads: converting text ("12a") to a int: invalid syntax. Both halves are C strings, hence
// the std::string around the first in each case.
constexpr const char* int_syntax = ") to a int: invalid syntax";

const conversion_case cases[] = {
    // integer fields
    {"INTEGER", "42", "integer", kind::integer, "42"},
    {"INTEGER", "-9223372036854775808", "integer", kind::integer, "-9223372036854775808"},
    {"", "'12'", "text", kind::integer, "12"},
    {"", "'+12'", "text", kind::integer, "12"},
    {"", "'-0012'", "text", kind::integer, "-12"},
    {"", "'9223372036854775807'", "text", kind::integer, "9223372036854775807"},
    {"", "'-9223372036854775808'", "text", kind::integer, "-9223372036854775808"},
    {"", "'9223372036854775808'", "text", kind::integer,
     "converting text (\"9223372036854775808\") to a int: value out of range", true},
    {"", "'12a'", "text", kind::integer, std::string("converting text (\"12a\"") + int_syntax,
     true},
    {"", "' 12'", "text", kind::integer, std::string("converting text (\" 12\"") + int_syntax,
     true},
    {"", "''", "text", kind::integer, std::string("converting text (\"\"") + int_syntax, true},
    {"", "'-'", "text", kind::integer, std::string("converting text (\"-\"") + int_syntax, true},
    {"", "'1.0'", "text", kind::integer, std::string("converting text (\"1.0\"") + int_syntax,
     true},
    {"", "x'3132'", "blob", kind::integer, "12"},
    {"", "x'31ff'", "blob", kind::integer, std::string("converting blob (\"1\\xff\"") + int_syntax,
     true},
    {"REAL", "3.0", "real", kind::integer, "3"},
    {"REAL", "-0.0", "real", kind::integer, "0"},
    {"REAL", "999999.0", "real", kind::integer, "999999"},
    {"REAL", "2.5", "real", kind::integer, std::string("converting real (\"2.5\"") + int_syntax,
     true},
    {"REAL", "1e6", "real", kind::integer, std::string("converting real (\"1e+06\"") + int_syntax,
     true},
    {"REAL", "9e999", "real", kind::integer, std::string("converting real (\"+Inf\"") + int_syntax,
     true},
    {"BOOLEAN", "1", "integer", kind::integer,
     std::string("converting boolean (\"true\"") + int_syntax, true},
    {"BOOLEAN", "1.5", "real", kind::integer, std::string("converting real (\"1.5\"") + int_syntax,
     true},
    {"DATETIME", "0", "integer", kind::integer,
     std::string("converting date-time (\"1970-01-01T00:00:00Z\"") + int_syntax, true},
    {"DATE", "'2023-07-01'", "text", kind::integer,
     std::string("converting date-time (\"2023-07-01T00:00:00Z\"") + int_syntax, true},
    {"DATETIME", "x'31'", "blob", kind::integer, "1"},
    {"INTEGER", "NULL", "null", kind::integer, "converting NULL to int is unsupported", true},
    // text fields
    {"TEXT", "'Run'", "text", kind::text, "Run"},
    {"TEXT", "''", "text", kind::text, ""},
    {"TEXT", "'2023-07-01 12:34:56'", "text", kind::text, "2023-07-01 12:34:56"},
    {"", "x'00ff'", "blob", kind::text, std::string("\0\xff", 2)},
    {"", "x''", "blob", kind::text, ""},
    {"INTEGER", "-42", "integer", kind::text, "-42"},
    {"NUMERIC", "'007'", "integer", kind::text, "7"},
    {"REAL", "3.0", "real", kind::text, "3"},
    {"REAL", "0.1", "real", kind::text, "0.1"},
    {"REAL", "0.0001", "real", kind::text, "0.0001"},
    {"REAL", "0.00001", "real", kind::text, "1e-05"},
    {"REAL", "1.5e-5", "real", kind::text, "1.5e-05"},
    {"REAL", "123456.7", "real", kind::text, "123456.7"},
    {"REAL", "1e6", "real", kind::text, "1e+06"},
    {"REAL", "-1234567.5", "real", kind::text, "-1.2345675e+06"},
    {"REAL", "1e100", "real", kind::text, "1e+100"},
    {"REAL", "-9e999", "real", kind::text, "-Inf"},
    {"BOOLEAN", "1", "integer", kind::text, "true"},
    {"boolean", "7", "integer", kind::text, "true"},
    {"Boolean", "0", "integer", kind::text, "false"},
    {"BOOLEAN", "-3", "integer", kind::text, "false"},
    {"BOOLEAN", "'yes'", "text", kind::text, "yes"},
    {"BOOLEAN", "0.5", "real", kind::text, "0.5"},
    {"DATETIME", "'2023-07-01 12:34:56'", "text", kind::text, "2023-07-01T12:34:56Z"},
    {"DATETIME", "'2023-07-01T12:34:56.500+02:00'", "text", kind::text,
     "2023-07-01T12:34:56.5+02:00"},
    {"date", "'2023-07-01'", "text", kind::text, "2023-07-01T00:00:00Z"},
    {"TIMESTAMP", "'2023-07-01T12:34:56Z'", "text", kind::text, "2023-07-01T12:34:56Z"},
    {"DATETIME", "'0'", "integer", kind::text, "1970-01-01T00:00:00Z"},
    {"DATETIME", "'yesterday'", "text", kind::text, "0001-01-01T00:00:00Z"},
    {"DATETIME", "1000000000000", "integer", kind::text, "33658-09-27T01:46:40Z"},
    {"DATETIME", "1000000000001", "integer", kind::text, "2001-09-09T01:46:40.001Z"},
    {"DATETIME", "-1000000000001", "integer", kind::text, "1938-04-24T22:13:19.999Z"},
    {"DATETIME", "-1000000000000", "integer", kind::text, "-29719-04-05T22:13:20Z"},
    {"DATETIME", "2.5", "real", kind::text, "2.5"},
    {"DATETIME", "x'3230'", "blob", kind::text, "20"},
    {"DATETIME(6)", "'2023-07-01 12:34:56'", "text", kind::text, "2023-07-01 12:34:56"},
    {"DATE TIME", "'2023-07-01 12:34:56'", "text", kind::text, "2023-07-01 12:34:56"},
    {"TEXT", "NULL", "null", kind::text, "converting NULL to string is unsupported", true},
    {"DATETIME", "NULL", "null", kind::text, "converting NULL to string is unsupported", true},
};

class convert_test : public testing::store_test {};

// Names the case in a failure's trace, such as: REAL holding 2.5 into an integer.
std::string describe(const conversion_case& c) {
  return std::string(c.declared) + " holding " + c.literal + " into " +
         (c.field == kind::integer ? "an integer" : "a text");
}

// Each case has a table of its own with one row, all written before the store opens the file. A
// wrong storage class ends the whole test, since the conversion would then be tried on another
// form than the case names; a wrong conversion is reported and the next case still runs.
TEST_F(convert_test, EveryFormConvertsIntoBothFieldKinds) {
  // One transaction around the whole setup, so that SQLite commits once and not after each
  // statement.
  std::string setup = "BEGIN;";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The read loop builds the same name from the same index, so the two must change together.
    std::string table = "c" + std::to_string(i);
    // The third case, for example, gives: CREATE TABLE c2 (v ); INSERT INTO c2 VALUES ('12');
    // which is why text literals in the table carry their own SQL quotes.
    setup += "CREATE TABLE " + table + " (v " + cases[i].declared + "); INSERT INTO " + table +
             " VALUES (" + cases[i].literal + ");";
  }
  run_sql(setup + "COMMIT;");
  database db(sqlite_file(db_path()));

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const conversion_case& c = cases[i];
    SCOPED_TRACE(describe(c));
    std::string table = "c" + std::to_string(i);
    prepared_statement read;
    std::string storage;
    field type_field[] = {&storage};
    // typeof(v) is an expression and has no declared type, so the storage name arrives as plain
    // text even from a BOOLEAN or DATETIME column.
    ASSERT_TRUE(db.prepare("SELECT typeof(v) FROM " + table, read).ok());
    ASSERT_TRUE(read.query_row({}, type_field).ok());
    ASSERT_EQ(storage, c.storage);

    // The bare column keeps its declared type, on which the conversion depends, and its name v,
    // which the failure text quotes.
    ASSERT_TRUE(db.prepare("SELECT v FROM " + table, read).ok());
    // Start values that no case expects, so that a field left alone can be told from one that was
    // written.
    std::int64_t integer = 1234;
    std::string text = "unchanged";
    // Points at just one of the two variables; the span of one field matches the single column
    // selected.
    field into = c.field == kind::integer ? field(&integer) : field(&text);
    text::status read_status = read.query_row({}, std::span(&into, 1));
    std::string got = c.field == kind::integer ? std::to_string(integer) : text;
    if (c.fails) {
      EXPECT_EQ(read_status.text(), "sql: Scan error on column index 0, name \"v\": " + c.expected);
      // A failed conversion must leave the field as it was, with no partial result such as the 12
      // of '12a'.
      EXPECT_EQ(got, c.field == kind::integer ? "1234" : "unchanged");
    } else {
      EXPECT_TRUE(read_status.ok()) << read_status.text();
      EXPECT_EQ(got, c.expected);
    }
  }
}

}  // namespace
}  // namespace store
