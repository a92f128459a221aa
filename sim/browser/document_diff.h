// `setupsim diff A.json B.json`: two export documents (docs/EXPORT.md)
// compared field by field, each difference a JSON path with both values.
//
//   const auto a = ReadExportDocument("sim.json"), b = ReadExportDocument("realfw.json");
//   for (const Difference& d : DiffDocuments(a, b, {})) ...
//
// What is matched with what:
// - members of an object by name; a member only one document has is a
//   difference at its path, the other side "absent";
// - variables by name and GUID, whatever their order (GetNextVariableName
//   gives no order two stores share); their path segment is NAME:GUID;
//   byte data ("data" of a variable) run by run of differing bytes, the
//   run's first byte offset as the last segment;
// - every other array as a sequence: the longest common run of equal
//   elements is kept in step, and between two kept elements the first
//   elements of each side are compared field by field, the rest are only
//   in one document. An op-code inserted on one side shows as that one
//   op-code, not as a difference at every op-code after it.
//
// With match_handles, the protocol-database handles (a form set's
// callback_handle and its FORM_SET op-code's) are compared by
// correspondence, not by number: each document's handles are renumbered
// 1, 2, ... in the order they first appear (0 and null stay), so that two
// documents agree when the same fields name the same handle. Two machines
// number their handles each in its own way (the simulator from 1 as its
// boot creates them, a firmware by its handle list's order): the number
// itself says nothing another machine can share.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim::browser {

// A file that is not an export document, or cannot be read: the message
// names the file and the reason.
class DocumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest document read.
inline constexpr uint64_t kMaxDocumentBytes = 1024ull << 20;

// Reads and checks a document: a JSON object with a number "boot", an
// "entry_status", a "variables" array of objects with "name" and "guid",
// and a "formsets" array of objects with an "opcodes" array. Throws
// DocumentError.
nlohmann::ordered_json ReadExportDocument(const std::filesystem::path& file);
// The same check of a parsed document; source names it in the message.
void CheckExportDocument(const nlohmann::ordered_json& doc, const std::string& source);

struct Difference {
  std::string path;                 // a JSON pointer, "" for the whole document
  std::optional<nlohmann::ordered_json> a, b;  // none: absent on that side
};

struct DiffOptions {
  bool match_handles = false;
};

std::vector<Difference> DiffDocuments(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b,
                                      const DiffOptions& options);

// An inherent difference and why it is one. An entry that says what a side
// holds ("a", "b": the value; "absent_in": "a" or "b") allows only the
// difference at its path with those values; an entry that says neither
// allows every difference at its path or below it.
struct AllowEntry {
  std::string path;
  std::string reason;
  std::optional<nlohmann::ordered_json> a, b;
  std::optional<char> absent_in;  // 'a' or 'b'
};
// [{"path": "/...", "reason": "...", ...}, ...]; every entry needs a path
// (a JSON pointer no other entry has) and a reason that is not empty.
// Throws DocumentError.
std::vector<AllowEntry> ReadAllowList(const std::filesystem::path& file);
// The entry that allows the difference, or null.
const AllowEntry* AllowedBy(const std::vector<AllowEntry>& list, const Difference& d);

// A value as a difference line shows it: compact JSON, cut after about
// max bytes with the number left out; "absent" for none.
std::string ShowValue(const std::optional<nlohmann::ordered_json>& value, size_t max = 240);

}  // namespace sim::browser
