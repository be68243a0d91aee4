// The process's limit on open files, raised for serving many connections.
#pragma once

namespace frame {

// Raises the soft limit on open file descriptors (RLIMIT_NOFILE) to the hard
// limit, as servers do: every connection holds a socket and each request may
// open the database and a file, and the soft limit a shell hands down
// (often 1024) would refuse connections long before the machine must. Where
// the limit cannot be raised it stays as it was; serving goes on either way.
// Call once at start-up, before connections are accepted.
void raise_open_file_limit();

}  // namespace frame
