// Evaluating the conditional header fields of a request for a static file in
// the order of RFC 9110, section 13.2.2: If-Match, If-Unmodified-Since,
// If-None-Match, If-Modified-Since, If-Range.
//
// The static file server sends no entity tag, so a tag condition can only
// match through "*": If-Match "*" holds, If-Match with tags fails,
// If-None-Match "*" matches, If-None-Match with tags does not, and an If-Range
// with a tag never holds. Dates are compared in whole seconds with the
// modification time cut to whole seconds, as Last-Modified shows it.
#pragma once

#include <ctime>
#include <string_view>

namespace frame {

// The request's conditional header fields, empty when absent. The views must
// outlive the call.
struct conditional_headers {
  std::string_view method;
  std::string_view if_match;
  std::string_view if_unmodified_since;
  std::string_view if_none_match;
  std::string_view if_modified_since;
  std::string_view if_range;
  std::string_view range;
};

// The file's modification time as file_info carries it.
struct modification_time {
  std::time_t seconds = 0;
  bool known = false;  // false: date conditions are not evaluated
};

enum class precondition_verdict {
  serve,                // go on and serve the file
  not_modified,         // answer 304
  precondition_failed,  // answer 412
};

struct precondition_outcome {
  precondition_verdict verdict = precondition_verdict::serve;
  // The Range header to honour: the request's, or empty when it is absent or
  // an If-Range condition does not hold. Views `headers.range`.
  std::string_view range;
};

// Evaluates all five conditions for a file. A failed If-Match (or, without
// If-Match, a failed If-Unmodified-Since) gives 412. A matching If-None-Match
// gives 304 for GET and HEAD and 412 for other methods; without If-None-Match,
// If-Modified-Since gives 304 for GET and HEAD when the file is not newer than
// its date. A date that cannot be read makes its condition count as absent,
// except in If-Range, where it makes the condition fail.
precondition_outcome evaluate_preconditions(const conditional_headers& headers,
                                            modification_time modified);

// True when If-Modified-Since calls for 304: the method is GET or HEAD, the
// date reads, the time is known and not later than the date. Directories are
// answered by this condition alone.
bool not_modified_since(std::string_view method, std::string_view if_modified_since,
                        modification_time modified);

}  // namespace frame
