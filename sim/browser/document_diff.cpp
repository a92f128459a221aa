/*
 * Compares two JSON export documents and lists where they differ, each difference holding a path
 * and the value of either side. ReadExportDocument loads a file and checks its shape, and
 * DiffDocuments walks both trees together, first renumbering handles on request. Objects are
 * paired by member, top-level variables by name and guid, other arrays by their longest common
 * run, and hexadecimal "data" strings byte by byte. The differences can then be held against an
 * allow-list with AllowedBy and printed with ShowValue. DiffDocuments does not check its input
 * itself, and failures to read or accept a file surface as DocumentError.
 */
#include "sim/browser/document_diff.h"

#include <map>
#include <set>

#include "sim/input_file.h"
#include "sim/text.h"

namespace sim::browser {

using json = nlohmann::ordered_json;

namespace {

// Differences of one pair of arrays past which the rest is compared place
// by place: the search for the longest common run costs the square of the
// edits it finds, so a pair of wholly different streams of a hundred
// thousand op-codes costs what a thousand edits cost, and every difference
// is still shown.
constexpr size_t kMaxEdits = 1000;

// Escapes a member name for use in a JSON pointer, in one pass so that an added ~ is not escaped
// again: "a/b~c" becomes "a~1b~0c".
std::string PointerSegment(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

// The element's value with members in one order, for equality: the order
// of an object's members says nothing.
std::string Canonical(const json& value) { return nlohmann::json(value).dump(); }

// Accepts whole bytes in lower-case digits only, and the empty string too. Upper-case text fails
// here, so Value compares it as one plain string.
bool IsHex(const json& v) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.size() % 2 != 0) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Walks two values in step and appends to the caller's vector, which is held by reference and must
// outlive the object.
class Differ {
 public:
  explicit Differ(std::vector<Difference>& out) : out_(out) {}

  // `key` is the member name and is passed on only by Object, so array elements arrive without one
  // and a string among them is never split into bytes. Values of different types are reported
  // whole.
  void Value(const std::string& path, const json& a, const json& b, const std::string& key = "") {
    if (a.is_object() && b.is_object()) return Object(path, a, b);
    if (a.is_array() && b.is_array()) {
      // The path test keeps a deeper member that is also called "variables" on the ordinary
      // sequence comparison.
      if (key == "variables" && path == "/variables") return Variables(path, a, b);
      return Sequence(path, a, b);
    }
    if (key == "data" && IsHex(a) && IsHex(b)) return Bytes(path, a.get<std::string>(), b.get<std::string>());
    if (a != b) out_.push_back({path, a, b});
  }

 private:
  void Object(const std::string& path, const json& a, const json& b) {
    for (const auto& [key, value] : a.items()) {
      const std::string at = path + "/" + PointerSegment(key);
      // Reading a missing member of a const object is undefined in this library, so contains() has
      // to come first.
      if (b.contains(key)) Value(at, value, b[key], key);
      else out_.push_back({at, value, std::nullopt});
    }
    for (const auto& [key, value] : b.items())
      if (!a.contains(key)) out_.push_back({path + "/" + PointerSegment(key), std::nullopt, value});
  }

  // Runs of differing bytes of two hexadecimal strings; a run past the end
  // of the shorter one is absent there.
  void Bytes(const std::string& path, const std::string& a, const std::string& b) {
    const size_t na = a.size() / 2, nb = b.size() / 2, common = std::min(na, nb);
    for (size_t i = 0; i < common;) {
      // Two digits make one byte, and paths count bytes. "00112233" against "00aabb33" gives a
      // single run at /1, "1122" against "aabb".
      if (a.compare(2 * i, 2, b, 2 * i, 2) == 0) {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < common && a.compare(2 * end, 2, b, 2 * end, 2) != 0) ++end;
      out_.push_back({path + "/" + std::to_string(i), a.substr(2 * i, 2 * (end - i)), b.substr(2 * i, 2 * (end - i))});
      i = end;
    }
    if (na > common) out_.push_back({path + "/" + std::to_string(common), a.substr(2 * common), std::nullopt});
    if (nb > common) out_.push_back({path + "/" + std::to_string(common), std::nullopt, b.substr(2 * common)});
  }

  // A missing or non-string member counts as empty text, so building the key never throws.
  static std::string VariableKey(const json& v) {
    const auto text = [&v](const char* member) {
      return v.is_object() && v.contains(member) && v[member].is_string() ? v[member].get<std::string>() : std::string();
    };
    return text("name") + ":" + text("guid");
  }

  // Matching by key makes the order of the variables irrelevant. The map holds pointers into `b`,
  // not copies. A changed byte 5 ends up with a path such as /variables/NAME:GUID/data/5.
  void Variables(const std::string& path, const json& a, const json& b) {
    std::map<std::string, const json*> in_b;
    for (const json& v : b) in_b.emplace(VariableKey(v), &v);
    std::set<std::string> seen;
    for (const json& v : a) {
      const std::string key = VariableKey(v);
      seen.insert(key);
      const auto it = in_b.find(key);
      const std::string at = path + "/" + PointerSegment(key);
      if (it == in_b.end()) out_.push_back({at, v, std::nullopt});
      else Value(at, v, *it->second);
    }
    for (const json& v : b)
      if (!seen.count(VariableKey(v))) out_.push_back({path + "/" + PointerSegment(VariableKey(v)), std::nullopt, v});
  }

  // Between two kept elements: the first of each side compared field by
  // field, the rest only in one document.
  void Gap(const std::string& path, const json& a, size_t a0, size_t a1, const json& b, size_t b0, size_t b1) {
    // The counters carry on from loop to loop: one element of A against three of B gives one pair,
    // then two that only B has.
    for (; a0 < a1 && b0 < b1; ++a0, ++b0) Value(path + "/" + std::to_string(a0), a[a0], b[b0]);
    for (; a0 < a1; ++a0) out_.push_back({path + "/" + std::to_string(a0), a[a0], std::nullopt});
    for (; b0 < b1; ++b0) out_.push_back({path + "/" + std::to_string(b0), std::nullopt, b[b0]});
  }

  // The path of an element names its place in A (in B when only B has it).
  void Sequence(const std::string& path, const json& a, const json& b) {
    // Each element is serialized once here, so the search below compares strings instead of
    // walking JSON trees again and again.
    std::vector<std::string> ka, kb;
    ka.reserve(a.size());
    kb.reserve(b.size());
    for (const json& e : a) ka.push_back(Canonical(e));
    for (const json& e : b) kb.push_back(Canonical(e));
    size_t head = 0;
    while (head < ka.size() && head < kb.size() && ka[head] == kb[head]) ++head;
    size_t tail = 0;
    // Leaving `head` out of the limit stops the common tail from overlapping the common head. For
    // [x] against [x, x] the head takes one element and the tail none, so the second x of B still
    // shows as added.
    while (tail < ka.size() - head && tail < kb.size() - head && ka[ka.size() - 1 - tail] == kb[kb.size() - 1 - tail])
      ++tail;
    const size_t a_end = ka.size() - tail, b_end = kb.size() - tail;
    std::vector<std::pair<size_t, size_t>> kept;  // matched places, in order
    if (!CommonRun(ka, head, a_end, kb, head, b_end, kept)) kept.clear();  // too many edits: place by place
    size_t ia = head, ib = head;
    // Kept pairs are equal and are stepped over; only the stretches between them are compared.
    // With [p, q, r] against [p, x, q, r], head is 1 and tail 2, no pairs are needed, and the last
    // Gap reports x at /1.
    for (const auto& [ma, mb] : kept) {
      Gap(path, a, ia, ma, b, ib, mb);
      ia = ma + 1;
      ib = mb + 1;
    }
    Gap(path, a, ia, a_end, b, ib, b_end);
  }

  // The longest common run of [a0, a1) and [b0, b1) (Myers' greedy
  // search, which costs the square of the edits it needs); false when it
  // needs more than kMaxEdits.
  static bool CommonRun(const std::vector<std::string>& a, size_t a0, size_t a1, const std::vector<std::string>& b,
                        size_t b0, size_t b1, std::vector<std::pair<size_t, size_t>>& kept) {
    const long n = long(a1 - a0), m = long(b1 - b0);
    if (n == 0 || m == 0) return true;
    // n + m edits always suffice, so the search can fail only when kMaxEdits is the smaller
    // number.
    const long max = std::min<long>(n + m, kMaxEdits);
    const long offset = max + 1;
    // Slots for diagonals -max to max plus a spare at each end, shifted by `offset` to avoid
    // negative indices. With max 2 there are 7 slots, and diagonal -2 sits in slot 1. The zeros
    // let round 0 start at x = 0.
    std::vector<long> v(2 * size_t(max) + 3, 0);
    std::vector<std::vector<long>> trace;
    for (long d = 0; d <= max; ++d) {
      // Saved before the round changes it, so trace[d] holds the reach after d - 1 edits, which
      // the walk back needs. At the limit this is 1001 copies of 2003 numbers.
      trace.push_back(v);
      // Diagonal k is x - y. After d edits only diagonals of d's parity can be reached, so the
      // neighbours read below still hold the previous round's values while `v` is updated in
      // place.
      for (long k = -d; k <= d; k += 2) {
        // Coming from k + 1 takes an element only B has and leaves x alone; coming from k - 1
        // skips one of A. The neighbour further along in A wins, and a tie goes to k - 1.
        long x = (k == -d || (k != d && v[size_t(offset + k - 1)] < v[size_t(offset + k + 1)]))
                     ? v[size_t(offset + k + 1)]
                     : v[size_t(offset + k - 1)] + 1;
        long y = x - k;
        while (x < n && y < m && a[size_t(a0 + x)] == b[size_t(b0 + y)]) ++x, ++y;
        v[size_t(offset + k)] = x;
        if (x >= n && y >= m) {
          // Back through the trace: the diagonal steps are the kept pairs.
          std::vector<std::pair<size_t, size_t>> back;
          long cx = n, cy = m;
          for (long dd = d; dd > 0; --dd) {
            const std::vector<long>& pv = trace[size_t(dd)];
            const long ck = cx - cy;
            // Must make the same choice as the forward step, ties included, or the walk back
            // leaves the path that was found.
            const bool down = ck == -dd || (ck != dd && pv[size_t(offset + ck - 1)] < pv[size_t(offset + ck + 1)]);
            const long pk = down ? ck + 1 : ck - 1;
            const long px = pv[size_t(offset + pk)], py = px - pk;
            // x just after this round's single edit; whatever lies between it and cx was matched
            // diagonally.
            const long sx = down ? px : px + 1;
            while (cx > sx && cy > sx - ck) back.push_back({size_t(a0 + --cx), size_t(b0 + --cy)});
            cx = px;
            cy = py;
          }
          while (cx > 0 && cy > 0) back.push_back({size_t(a0 + --cx), size_t(b0 + --cy)});
          // Pairs were gathered from the end, while Sequence needs them ascending.
          kept.assign(back.rbegin(), back.rend());
          return true;
        }
      }
    }
    return false;
  }

  std::vector<Difference>& out_;
};

// Renumbers the protocol-database handles of a document by first
// appearance (0 and null stay).
class HandleNumbers {
 public:
  // Numbers depend on the order of visits, so both documents must be walked alike. One object
  // serves all form sets of a document, which keeps a shared handle on one number: 900, 0, 950,
  // 900 become 1, 0, 2, 1.
  void Form(json& f) {
    if (f.contains("callback_handle")) Renumber(f["callback_handle"]);
    if (f.contains("opcodes") && f["opcodes"].is_array())
      for (json& op : f["opcodes"]) OpCode(op);
    if (f.contains("labels") && f["labels"].is_object())
      for (auto it = f["labels"].begin(); it != f["labels"].end(); ++it)
        if (it->is_array())
          for (json& op : *it) OpCode(op);
  }

 private:
  void OpCode(json& op) {
    if (op.is_object() && op.value("op", "") == "FORM_SET" && op.contains("callback_handle"))
      Renumber(op["callback_handle"]);
  }
  void Renumber(json& h) {
    if (!h.is_number_unsigned() || h.get<uint64_t>() == 0) return;
    // The size is taken before the insertion, so the first handle gets 1; emplace leaves a known
    // handle's number as it is.
    const auto [it, added] = numbers_.emplace(h.get<uint64_t>(), numbers_.size() + 1);
    h = it->second;
  }
  std::map<uint64_t, uint64_t> numbers_;
};

// Works on its own copy, so the caller's document keeps its real handles.
json WithHandlesMatched(json doc) {
  HandleNumbers numbers;
  for (json& f : doc["formsets"]) numbers.Form(f);
  return doc;
}

[[noreturn]] void NotAnExport(const std::string& source, const std::string& why) {
  throw DocumentError(source + ": not an export document (setupsim export --json writes one): " + why);
}

}  // namespace

// Checks only the members named here, each for presence before it is read. "entry_status" may hold
// any value.
void CheckExportDocument(const json& doc, const std::string& source) {
  if (!doc.is_object()) NotAnExport(source, "it is not a JSON object");
  if (!doc.contains("boot") || !doc["boot"].is_number_unsigned()) NotAnExport(source, "no number \"boot\"");
  if (!doc.contains("entry_status")) NotAnExport(source, "no \"entry_status\"");
  if (!doc.contains("variables") || !doc["variables"].is_array()) NotAnExport(source, "no \"variables\" array");
  for (const json& v : doc["variables"])
    if (!v.is_object() || !v.contains("name") || !v["name"].is_string() || !v.contains("guid") || !v["guid"].is_string())
      NotAnExport(source, "a variable without a \"name\" and a \"guid\"");
  if (!doc.contains("formsets") || !doc["formsets"].is_array()) NotAnExport(source, "no \"formsets\" array");
  for (const json& f : doc["formsets"])
    if (!f.is_object() || !f.contains("opcodes") || !f["opcodes"].is_array())
      NotAnExport(source, "a form set without an \"opcodes\" array");
}

namespace {

// Turns both read and parse failures into DocumentError, so callers have one exception type to
// handle.
json ReadJsonFile(const std::filesystem::path& file, uint64_t max, const char* what) {
  std::string text;
  try {
    text = ReadInputFile(file, max, what);
  } catch (const InputError& e) {
    throw DocumentError(e.what());
  }
  try {
    return json::parse(text);
  } catch (const json::parse_error& e) {
    throw DocumentError(file.string() + ": not JSON: " + e.what());
  }
}

}  // namespace

json ReadExportDocument(const std::filesystem::path& file) {
  json doc = ReadJsonFile(file, kMaxDocumentBytes, "an export document");
  CheckExportDocument(doc, file.string());
  return doc;
}

// The root path is the empty string. With match_handles each document is numbered on its own, and
// the differences show the new numbers instead of the original handles.
std::vector<Difference> DiffDocuments(const json& a, const json& b, const DiffOptions& options) {
  std::vector<Difference> out;
  Differ differ(out);
  if (options.match_handles) differ.Value("", WithHandlesMatched(a), WithHandlesMatched(b));
  else differ.Value("", a, b);
  return out;
}

// Strict on purpose of matching: an entry without "a", "b" or "absent_in" covers a whole subtree,
// so a misspelt field is refused instead of silently widening the entry.
std::vector<AllowEntry> ReadAllowList(const std::filesystem::path& file) {
  const json list = ReadJsonFile(file, 1u << 20, "an allow-list");
  const std::string source = file.string();
  if (!list.is_array()) throw DocumentError(source + ": an allow-list is a JSON array of {\"path\", \"reason\"}");
  std::vector<AllowEntry> out;
  std::set<std::string> paths;
  for (size_t i = 0; i < list.size(); ++i) {
    const json& e = list[i];
    const std::string at = source + ": entry " + std::to_string(i);
    if (!e.is_object()) throw DocumentError(at + ": not an object");
    for (const auto& [key, value] : e.items())
      if (key != "path" && key != "reason" && key != "a" && key != "b" && key != "absent_in")
        throw DocumentError(at + ": unknown field \"" + Abbreviated(key) + "\"");
    if (!e.contains("path") || !e["path"].is_string() || e["path"].get<std::string>().empty() ||
        e["path"].get<std::string>()[0] != '/')
      throw DocumentError(at + ": \"path\" is a JSON pointer (\"/member/...\")");
    if (!e.contains("reason") || !e["reason"].is_string() || e["reason"].get<std::string>().empty())
      throw DocumentError(at + ": every entry says why in \"reason\"");
    if (!paths.insert(e["path"].get<std::string>()).second)
      throw DocumentError(at + ": path " + e["path"].get<std::string>() + " is listed twice");
    AllowEntry entry{e["path"].get<std::string>(), e["reason"].get<std::string>(), std::nullopt, std::nullopt,
                     std::nullopt};
    if (e.contains("a")) entry.a = e["a"];
    if (e.contains("b")) entry.b = e["b"];
    if (e.contains("absent_in")) {
      const json& side = e["absent_in"];
      // A value that is not a string is unequal to both letters and is refused too, so the
      // conversion below is sure of a one-letter string.
      if (side != "a" && side != "b") throw DocumentError(at + ": \"absent_in\" is \"a\" or \"b\"");
      entry.absent_in = side.get<std::string>()[0];
      if ((entry.absent_in == 'a' && entry.a) || (entry.absent_in == 'b' && entry.b))
        throw DocumentError(at + ": a side cannot both hold a value and lack it");
    }
    out.push_back(std::move(entry));
  }
  return out;
}

namespace {

// Whether a side holds what the entry says it holds (nothing said: any).
bool Holds(const std::optional<json>& side, const std::optional<json>& value, bool absent) {
  if (absent) return !side;
  if (!value) return true;
  return side && Canonical(*side) == Canonical(*value);
}

}  // namespace

// Returns the first entry that covers the difference, or null. The pointer leads into `list` and
// lasts only as long as its elements stay in place.
const AllowEntry* AllowedBy(const std::vector<AllowEntry>& list, const Difference& d) {
  for (const AllowEntry& e : list) {
    const bool says = e.a || e.b || e.absent_in;
    if (says) {
      // An entry that names values needs the exact path, and a side it says nothing about may hold
      // anything. A mismatch moves on to later entries, which may still cover the difference.
      if (d.path == e.path && Holds(d.a, e.a, e.absent_in == 'a') && Holds(d.b, e.b, e.absent_in == 'b')) return &e;
      continue;
    }
    // Without values the entry covers its path and everything below. The test for '/' keeps
    // /formsets/1 from covering /formsets/10.
    if (d.path == e.path ||
        (d.path.size() > e.path.size() && d.path.compare(0, e.path.size(), e.path) == 0 && d.path[e.path.size()] == '/'))
      return &e;
  }
  return nullptr;
}

// `max` limits the bytes of JSON text, not the note added after it: 25 bytes with max 20 give the
// first 20 and "... (5 more bytes)". Invalid UTF-8 is replaced, where dump would otherwise throw.
std::string ShowValue(const std::optional<json>& value, size_t max) {
  if (!value) return "absent";
  std::string text = value->dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() <= max) return text;
  const size_t left = text.size() - max;
  text.resize(max);
  return text + "... (" + std::to_string(left) + " more bytes)";
}

}  // namespace sim::browser
