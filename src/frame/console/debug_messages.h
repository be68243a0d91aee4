// The debug messages of the HTTP layer, each written in one piece through
// debug_print (console.h): in debug mode only, to standard output, after the
// prefix "[TALLY-debug] ", ending with a line feed. In release and test mode
// every function here writes nothing.
//
// At start-up they come in this order: the two warnings, the route listing
// of the API routes, the template listing, the listing of the page and
// static routes, the trusted-proxies warning (only for ranges that trust
// every peer), and the listening notice. While serving: redirect notes and
// the failure to write a default answer body. Safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace frame {

// The warning that the access-log and recovery layers come attached, then
// the warning that debug mode is on, naming how to select release mode.
void print_startup_warnings();

// One line of the route listing: "%-6s %-25s --> %s (%d handlers)", with the
// number of functions in the route's chain, standing layers included.
void print_route_listing(std::string_view method, std::string_view path,
                         std::string_view handler_name, std::size_t handlers);

// The loaded page templates: "Loaded HTML Templates (<count>): \n", then
// "\t- <name>\n" for each name in the order given (the unnamed root template
// as ""), then an empty line.
void print_template_listing(const std::vector<std::string>& names);

// The two-line warning that every proxy is trusted.
void print_trusted_proxies_warning();

// "Listening and serving HTTP on <address>".
void print_listening_notice(std::string_view address);

// "redirecting request <code>: <new path> --> <new URL>", for a
// trailing-slash redirect.
void print_redirect_note(int code, std::string_view new_path, std::string_view new_url);

// "cannot write message to writer during serve error: <message>", when the
// default body of an unregistered-route answer cannot be written.
void print_serve_error(std::string_view message);

}  // namespace frame
