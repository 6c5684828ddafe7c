#include "error/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zerkavo {

namespace {

[[noreturn]] void write_and_abort(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void fatal(std::string_view message, std::source_location where) {
  std::string text(message);
  text += " at ";
  text += where.file_name();
  text += ":" + std::to_string(where.line()) + ":" + std::to_string(where.column()) + "\n";
  write_and_abort(text);
}

void fatal(std::string_view message, WithoutLocation) { write_and_abort("fatal: " + std::string(message) + "\n"); }

}  // namespace zerkavo
