// The form of a PostgreSQL column value, from the column's type: int2, int4
// and int8 an integer; float4 and float8 a real; numeric an integer when it
// is a whole number in the 64-bit range, a real otherwise; text, varchar,
// char and name a text; bytea a blob; bool a boolean; timestamp,
// timestamptz and date a date-time (a timestamp without time zone, and a
// date, in UTC); any other type its text form. NULL is null whatever the type.
#pragma once

#include <string_view>

#include "store/value.h"

namespace store {

// The server's type identifiers (pg_type.oid) that the forms above name.
enum postgres_type : unsigned {
  bool_type = 16,
  bytea_type = 17,
  char_type = 18,
  name_type = 19,
  int8_type = 20,
  int2_type = 21,
  int4_type = 23,
  text_type = 25,
  float4_type = 700,
  float8_type = 701,
  bpchar_type = 1042,
  varchar_type = 1043,
  date_type = 1082,
  timestamp_type = 1114,
  timestamptz_type = 1184,
  numeric_type = 1700,
};

// The value of a column of type `type` whose text form is `text` (the
// server's output in ISO date style, hex or escaped bytea). A text that does
// not read as its type, which the server does not send, gives its text form.
value postgres_value(unsigned type, std::string_view text);

}  // namespace store
