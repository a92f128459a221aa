#include "sim/json_text.h"

#include <utility>

#include "sim/text.h"

namespace sim {
namespace {

// Columns count bytes, so a two-byte UTF-8 character advances the column by two.
std::pair<size_t, size_t> LineAndColumn(std::string_view text, size_t byte) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

}  // namespace

std::string JsonSyntaxMessage(const nlohmann::json::parse_error& error, std::string_view text) {
  // The library's own message repeats the position as a byte offset.
  std::string what = error.what();
  if (auto at = what.find("syntax error while parsing"); at != std::string::npos) what = what.substr(at);
  const auto [line, column] = LineAndColumn(text, error.byte == 0 ? 0 : error.byte - 1);
  // The reader's message quotes the token it read last, however long.
  return "syntax error at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
         Abbreviated(what, 200);
}

}  // namespace sim
