/*
 * Composes the wording of each debug message and leaves the mode check, prefix and final line feed
 * to debug_print. Each message is passed as a single string, so its parts stay together under one
 * prefix.
 */
#include "frame/console/debug_messages.h"

#include "frame/console/console.h"
#include "frame/console/run_mode.h"

namespace frame {

void print_startup_warnings() {
  debug_print(
      "[WARNING] Creating an Engine instance with the Logger and Recovery middleware already "
      "attached.\n\n");
  // The variable's name is empty until fix_run_mode() has run, so calling this earlier would print
  // "export =release".
  debug_print(
      "[WARNING] Running in \"debug\" mode. Switch to \"release\" mode in production.\n"
      " - using env:\texport " +
      std::string(run_mode_variable()) + "=release\n" +
      " - using code:\tframe::set_run_mode(frame::run_mode::release)\n\n");
}

void print_route_listing(std::string_view method, std::string_view path,
                         std::string_view handler_name, std::size_t handlers) {
  // Short columns are padded and long ones push the rest to the right: "GET" gains 3 blanks and
  // "/tasks" 19, before the separators.
  debug_print(align_left(method, 6) + " " + align_left(path, 25) + " --> " +
              std::string(handler_name) + " (" + std::to_string(handlers) + " handlers)\n");
}

void print_template_listing(const std::vector<std::string>& names) {
  // Returns before the list is built, since debug_print would discard the text anyway.
  if (!in_debug_mode()) return;
  std::string text = "Loaded HTML Templates (" + std::to_string(names.size()) + "): \n";
  for (const std::string& name : names) text += "\t- " + name + "\n";
  debug_print(text + "\n");
}

void print_trusted_proxies_warning() {
  // This text has no final line feed, so debug_print adds it.
  debug_print(
      "[WARNING] You trusted all proxies, this is NOT safe. We recommend you to set a value.\n"
      "Please check README.md#behind-a-proxy for details.");
}

void print_listening_notice(std::string_view address) {
  debug_print("Listening and serving HTTP on " + std::string(address) + "\n");
}

void print_redirect_note(int code, std::string_view new_path, std::string_view new_url) {
  debug_print("redirecting request " + std::to_string(code) + ": " + std::string(new_path) +
              " --> " + std::string(new_url));
}

void print_serve_error(std::string_view message) {
  debug_print("cannot write message to writer during serve error: " + std::string(message));
}

}  // namespace frame
