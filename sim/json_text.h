// Messages about JSON documents that the simulator reads (profiles, the
// variable store's file).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sim {

// "syntax error at line L, column C: <what the reader says>", for a parse
// error in text.
std::string JsonSyntaxMessage(const nlohmann::json::parse_error& error, std::string_view text);

}  // namespace sim
