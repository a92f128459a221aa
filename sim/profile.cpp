#include "sim/profile.h"

#include <algorithm>
#include <set>

#include "services/efi_tables.h"
#include "sim/components.h"
#include "sim/input_file.h"
#include "sim/json_text.h"
#include "sim/text.h"
#include "sim/variables.h"

namespace sim {

using nlohmann::json;

namespace {
// How much of a message's place and reason is shown: a place is a JSON
// pointer whose keys come from the profile, and a reason quotes values.
constexpr size_t kMaxPlaceBytes = 200;
constexpr size_t kMaxReasonBytes = 400;
}  // namespace

// ---------------------------------------------------------------------------
// ProfileNode
// ---------------------------------------------------------------------------

void ProfileNode::Fail(const std::string& reason) const {
  // The place and the reason may quote the profile (keys, values): both are
  // cut and escaped as a whole, whatever the caller quoted.
  const std::string where = pointer_.empty() ? "(document root)" : Abbreviated(pointer_.to_string(), kMaxPlaceBytes);
  throw ProfileError(*source_ + ": at " + where + ": " + Abbreviated(reason, kMaxReasonBytes));
}

namespace {
std::string Describe(const json& v) {
  if (v.is_number_unsigned() || v.is_number_integer()) return "number " + v.dump();
  if (v.is_number_float()) return "fractional number " + v.dump();
  if (v.is_string()) return "string \"" + Abbreviated(v.get_ref<const std::string&>()) + "\"";
  return std::string(v.type_name());
}
}  // namespace

void ProfileNode::ExpectObject() const {
  if (!value_->is_object()) Fail("expected an object, got " + Describe(*value_));
}

void ProfileNode::ExpectObject(std::initializer_list<std::string_view> allowed) const {
  ExpectObject();
  for (const auto& [key, v] : value_->items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
      ProfileNode(v, pointer_ / key, *source_).Fail("unknown field \"" + Abbreviated(key) + "\"");
  }
}

bool ProfileNode::Has(std::string_view key) const {
  return value_->is_object() && value_->contains(key);
}

ProfileNode ProfileNode::operator[](std::string_view key) const {
  ExpectObject();
  auto it = value_->find(key);
  if (it == value_->end()) Fail("missing field \"" + std::string(key) + "\"");
  // The child refers to the same document and source text as its parent, so both must outlive
  // every node made from them.
  return ProfileNode(*it, pointer_ / std::string(key), *source_);
}

// Absence and null differ here: a member set to null comes back as a node, and a reader that
// accepts null has to ask IsNull itself.
std::optional<ProfileNode> ProfileNode::Optional(std::string_view key) const {
  ExpectObject();
  auto it = value_->find(key);
  if (it == value_->end()) return std::nullopt;
  return ProfileNode(*it, pointer_ / std::string(key), *source_);
}

// The members come sorted by key, not in the order of the text, because the JSON library keeps
// objects in a sorted map.
std::vector<std::pair<std::string, ProfileNode>> ProfileNode::Members() const {
  ExpectObject();
  std::vector<std::pair<std::string, ProfileNode>> out;
  for (const auto& [key, v] : value_->items())
    out.emplace_back(key, ProfileNode(v, pointer_ / key, *source_));
  return out;
}

std::vector<ProfileNode> ProfileNode::Items() const {
  if (!value_->is_array()) Fail("expected an array, got " + Describe(*value_));
  std::vector<ProfileNode> out;
  for (size_t i = 0; i < value_->size(); ++i)
    out.emplace_back((*value_)[i], pointer_ / i, *source_);
  return out;
}

uint64_t ProfileNode::Unsigned(uint64_t max) const { return Unsigned(0, max); }

uint64_t ProfileNode::Unsigned(uint64_t min, uint64_t max) const {
  uint64_t v = 0;
  const nlohmann::json& j = *value_;
  auto range = [&] {
    return "is out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")";
  };
  if (j.is_number_unsigned()) {
    v = j.get<uint64_t>();
  } else if (j.is_number_integer()) {
    Fail("value " + j.dump() + " " + range());
  } else if (j.is_string()) {
    const std::string s = j.get<std::string>();
    bool overflow = false;
    const auto parsed = ParseNumberText(s, &overflow);
    if (overflow) Fail("value " + Abbreviated(s) + " " + range());
    if (!parsed) Fail("expected a number, got " + Describe(j));
    v = *parsed;
  } else {
    Fail("expected an unsigned integer, got " + Describe(j));
  }
  if (v < min || v > max) Fail("value " + std::to_string(v) + " " + range());
  return v;
}

bool ProfileNode::Bool() const {
  if (!value_->is_boolean()) Fail("expected true or false, got " + Describe(*value_));
  return value_->get<bool>();
}

std::string ProfileNode::String() const {
  if (!value_->is_string()) Fail("expected a string, got " + Describe(*value_));
  return value_->get<std::string>();
}

std::u16string ProfileNode::Ucs2() const {
  const std::string s = String();
  try {
    return Utf8ToUcs2(s);
  } catch (const std::invalid_argument& e) {
    // Turns the converter's exception into a profile error that carries the position.
    Fail(std::string("text is not UCS-2: ") + e.what());
  }
}

EFI_GUID ProfileNode::Guid() const {
  const std::string s = String();
  auto g = ParseGuid(s);
  if (!g) Fail("expected a GUID in registry form (8-4-4-4-12 hexadecimal digits), got " + Describe(*value_));
  return *g;
}

// Three notations give the same bytes: "4142", [65, 66] and {"ascii": "AB"} all yield 41 42. Text
// gets no terminator; a profile that needs one must spell it out.
std::vector<uint8_t> ProfileNode::Bytes() const {
  const nlohmann::json& j = *value_;
  if (j.is_string()) {
    auto bytes = ParseHex(j.get<std::string>());
    if (!bytes) Fail("expected pairs of hexadecimal digits, got " + Describe(j));
    return *bytes;
  }
  if (j.is_array()) {
    std::vector<uint8_t> out;
    // Going through Items gives each element its own position, so a value above 255 is reported at
    // its index.
    for (const auto& item : Items()) out.push_back(item.Uint<uint8_t>());
    return out;
  }
  if (j.is_object()) {
    ExpectObject({"ascii", "ucs2"});
    // ExpectObject has limited the names to two, so with exactly one member present, a missing
    // "ascii" means that "ucs2" is there.
    if (j.size() != 1) Fail("expected exactly one of \"ascii\" and \"ucs2\"");
    if (auto a = Optional("ascii")) {
      const std::string s = a->String();
      return std::vector<uint8_t>(s.begin(), s.end());
    }
    const std::u16string u = (*this)["ucs2"].Ucs2();
    std::vector<uint8_t> out;
    for (char16_t c : u) {
      // Low byte first, as UEFI stores its text: the letter A becomes 41 00.
      out.push_back(uint8_t(c & 0xFF));
      out.push_back(uint8_t(c >> 8));
    }
    return out;
  }
  Fail("expected bytes (a hexadecimal string, an array or {\"ascii\"|\"ucs2\": text}), got " +
       Describe(j));
}

// ---------------------------------------------------------------------------
// Sections
// ---------------------------------------------------------------------------

namespace {

void ReadFirmware(const ProfileNode& n, Profile::Firmware& out) {
  n.ExpectObject({"vendor", "revision"});
  // A null vendor is treated like an absent one and leaves the default in place.
  if (auto v = n.Optional("vendor"); v && !v->IsNull()) out.vendor = v->Ucs2();
  if (auto r = n.Optional("revision")) out.revision = r->Uint<uint32_t>();
}

void ReadImage(const ProfileNode& n, Profile::Image& out) {
  n.ExpectObject({"file_guid"});
  if (auto g = n.Optional("file_guid")) out.file_guid = g->Guid();
}

uint32_t OptionalU32(const ProfileNode& n, std::string_view key) {
  auto v = n.Optional(key);
  return v ? v->Uint<uint32_t>() : 0;
}

void ReadCpu(const ProfileNode& n, Profile::Cpu& out) {
  n.ExpectObject({"cpuid", "msr", "mmio"});
  if (auto leaves = n.Optional("cpuid")) {
    std::map<std::pair<uint32_t, int64_t>, std::string> seen;
    for (const auto& item : leaves->Items()) {
      item.ExpectObject({"leaf", "subleaf", "eax", "ebx", "ecx", "edx"});
      CpuidLeaf l;
      l.leaf = item["leaf"].Uint<uint32_t>();
      if (auto s = item.Optional("subleaf")) l.subleaf = s->Uint<uint32_t>();
      l.eax = OptionalU32(item, "eax");
      l.ebx = OptionalU32(item, "ebx");
      l.ecx = OptionalU32(item, "ecx");
      l.edx = OptionalU32(item, "edx");
      // A leaf without a sub-leaf is keyed with -1, which no 32-bit sub-leaf can equal in an
      // int64_t. So leaf 4 alone and leaf 4 with sub-leaf 0 can stand side by side, while a second
      // entry of either kind is refused.
      auto key = std::make_pair(l.leaf, l.subleaf ? int64_t(*l.subleaf) : -1);
      if (auto it = seen.find(key); it != seen.end())
        item.Fail("leaf and sub-leaf repeat " + it->second);
      // Remembers where the entry stood, so that a later repeat can name the first one.
      seen.emplace(key, item.Pointer());
      out.cpuid.push_back(l);
    }
  }
  if (auto msrs = n.Optional("msr")) {
    std::map<uint32_t, std::string> seen;
    for (const auto& item : msrs->Items()) {
      item.ExpectObject({"index", "value"});
      MsrValue m{item["index"].Uint<uint32_t>(), item["value"].Uint<uint64_t>()};
      if (auto it = seen.find(m.index); it != seen.end())
        item.Fail("register index repeats " + it->second);
      seen.emplace(m.index, item.Pointer());
      out.msrs.push_back(m);
    }
  }
  if (auto mmio = n.Optional("mmio")) {
    std::map<uint64_t, std::string> bytes_seen;
    for (const auto& item : mmio->Items()) {
      item.ExpectObject({"address", "width", "value"});
      MmioValue m;
      m.address = item["address"].Uint<uint64_t>();
      if (auto w = item.Optional("width")) {
        m.width = w->Uint<uint32_t>();
        if (m.width != 1 && m.width != 2 && m.width != 4) w->Fail("width must be 1, 2 or 4");
      }
      // The largest value the register's width can hold: 255 for one byte, 65535 for two. The
      // value is thus checked against the width and the cast below loses nothing.
      const uint64_t max = m.width == 4 ? 0xFFFFFFFFull : (1ull << (8 * m.width)) - 1;
      m.value = uint32_t(item["value"].Unsigned(max));
      // Must precede the loops below, where the address plus i could otherwise wrap to 0. For
      // width 4 the highest address accepted is 0xFFFFFFFFFFFFFFFB.
      if (m.address > UINT64_MAX - m.width) item["address"].Fail("register runs past the address space");
      // Overlap is tested byte by byte, which also catches registers of different widths: four
      // bytes at 0x1000 collide with a single byte at 0x1003.
      for (uint32_t i = 0; i < m.width; ++i) {
        if (auto it = bytes_seen.find(m.address + i); it != bytes_seen.end())
          item.Fail("register overlaps " + it->second);
      }
      for (uint32_t i = 0; i < m.width; ++i) bytes_seen.emplace(m.address + i, item.Pointer());
      out.mmio.push_back(m);
    }
  }
}

void ReadCmos(const ProfileNode& n, std::array<uint8_t, 128>& out) {
  n.ExpectObject({"registers"});
  if (auto regs = n.Optional("registers")) {
    std::set<uint64_t> seen;
    for (const auto& [key, value] : regs->Members()) {
      // Each key is a register number, decimal or 0x-prefixed.
      bool overflow = false;
      const auto index = ParseNumberText(key, &overflow);
      if (!index && !overflow) value.Fail("register \"" + Abbreviated(key) + "\" is not a number");
      if (overflow || *index > 127) value.Fail("register " + Abbreviated(key) + " is out of range (0 to 127)");
      if (!seen.insert(*index).second) value.Fail("register " + std::to_string(*index) + " given twice");
      out[*index] = value.Uint<uint8_t>();
    }
  }
}

// The position in the table is the type's value, so the order must follow EFI_MEMORY_TYPE:
// EfiConventionalMemory stands at 7. UINT32_MAX marks a name that is not listed.
uint32_t MemoryTypeByName(const std::string& s) {
  static const char* const kNames[] = {
      "EfiReservedMemoryType", "EfiLoaderCode",          "EfiLoaderData",
      "EfiBootServicesCode",   "EfiBootServicesData",    "EfiRuntimeServicesCode",
      "EfiRuntimeServicesData", "EfiConventionalMemory", "EfiUnusableMemory",
      "EfiACPIReclaimMemory",  "EfiACPIMemoryNVS",       "EfiMemoryMappedIO",
      "EfiMemoryMappedIOPortSpace", "EfiPalCode"};
  for (uint32_t i = 0; i < 14; ++i)
    if (s == kNames[i]) return i;
  return UINT32_MAX;
}

void ReadMemoryMap(const ProfileNode& n, Profile::MemoryMap& out) {
  n.ExpectObject({"descriptor_size", "regions", "reported_descriptor_size", "grow_on_allocation",
                  "grow_times"});
  if (auto d = n.Optional("descriptor_size")) {
    out.descriptor_size = uint32_t(d->Unsigned(40, 4096));
    if (out.descriptor_size % 8) d->Fail("descriptor size must be a multiple of 8");
  }
  if (auto d = n.Optional("reported_descriptor_size")) out.reported_descriptor_size = uint32_t(d->Unsigned(4096));
  if (auto g = n.Optional("grow_on_allocation")) out.grow_on_allocation = uint32_t(g->Unsigned(64));
  if (auto t = n.Optional("grow_times")) out.grow_times = uint32_t(t->Unsigned(1000));
  if (auto regions = n.Optional("regions")) {
    std::vector<std::pair<MemoryRegion, std::string>> seen;
    for (const auto& item : regions->Items()) {
      item.ExpectObject({"type", "start", "pages", "attribute"});
      MemoryRegion r;
      const ProfileNode type = item["type"];
      // A string that is no known name falls through to the numeric reading, so "0x7" is accepted
      // as type 7 and a misspelt name fails there.
      if (type.json().is_string() && MemoryTypeByName(type.String()) != UINT32_MAX)
        r.type = MemoryTypeByName(type.String());
      else
        r.type = uint32_t(type.Unsigned(EfiMaxMemoryType - 1));
      r.start = item["start"].Uint<uint64_t>();
      if (r.start % 4096) item["start"].Fail("start must be a multiple of 4096");
      // The limit lets a region end exactly at the top of the address space but not beyond. A
      // start of 0xFFFFFFFFFFFFF000 leaves 4095 / 4096 + 1 = 1 page.
      r.pages = item["pages"].Unsigned(1, (UINT64_MAX - r.start) / 4096 + 1);
      if (auto a = item.Optional("attribute")) r.attribute = a->Uint<uint64_t>();
      // The start of the last page is compared, not the end of the region, which would wrap to 0
      // for a region reaching the top. Two pages from 0x1000 end with page 0x2000, so a region
      // starting at 0x3000 is no overlap.
      const uint64_t end = r.start + (r.pages - 1) * 4096;  // last page
      for (const auto& [o, where] : seen) {
        const uint64_t oend = o.start + (o.pages - 1) * 4096;
        if (r.start <= oend && o.start <= end) item.Fail("region overlaps " + where);
      }
      seen.emplace_back(r, item.Pointer());
      out.regions.push_back(r);
    }
  }
}

void ReadHobs(const ProfileNode& n, Profile::Hobs& out) {
  n.ExpectObject({"boot_mode", "blocks", "handoff_at"});
  if (auto b = n.Optional("boot_mode")) out.boot_mode = b->Uint<uint32_t>();
  if (auto blocks = n.Optional("blocks")) {
    for (const auto& item : blocks->Items()) {
      item.ExpectObject({"type", "guid", "data"});
      HobBlock h;
      h.type = uint16_t(item["type"].Unsigned(2, 0xFFFE));
      if (h.type == EFI_HOB_TYPE_GUID_EXTENSION) {
        h.guid = item["guid"].Guid();
      } else if (auto g = item.Optional("guid")) {
        g->Fail("only GUID extension blocks (type 4) carry a GUID");
      }
      if (auto d = item.Optional("data")) h.data = d->Bytes();
      const size_t header = h.guid ? 24 : 8;
      if (header + ((h.data.size() + 7) & ~size_t(7)) > 0xFFF8)
        item["data"].Fail("block is longer than a hand-off block can be (65528 bytes)");
      out.blocks.push_back(std::move(h));
    }
  }
  if (auto at = n.Optional("handoff_at")) out.handoff_at = size_t(at->Unsigned(out.blocks.size()));
}

void ReadVariables(const ProfileNode& n, std::vector<InitialVariable>& out) {
  std::map<std::pair<std::u16string, std::string>, std::string> seen;
  for (const auto& item : n.Items()) {
    item.ExpectObject({"name", "guid", "attributes", "data", "read_only", "terminated_text"});
    InitialVariable v;
    v.name = item["name"].Ucs2();
    if (std::string why = NameRefusal(v.name); !why.empty()) item["name"].Fail(why);
    v.guid = item["guid"].Guid();
    const ProfileNode attr = item["attributes"];
    v.attributes = attr.Uint<uint32_t>();
    if (v.attributes & ~uint32_t(7)) attr.Fail("only bits 0 to 2 (non-volatile, boot, runtime) are allowed");
    if (!(v.attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS))
      attr.Fail("boot-service access (bit 1) is required");
    v.data = item["data"].Bytes();
    if (v.data.empty()) item["data"].Fail("a variable holds at least one byte");
    if (std::string why = DataRefusal(v.data.size()); !why.empty()) item["data"].Fail(why);
    if (auto r = item.Optional("read_only")) v.read_only = r->Bool();
    if (auto t = item.Optional("terminated_text")) v.terminated_text = t->Bool();
    auto key = std::make_pair(v.name, GuidToText(v.guid));
    if (auto it = seen.find(key); it != seen.end()) item.Fail("variable repeats " + it->second);
    seen.emplace(key, item.Pointer());
    out.push_back(std::move(v));
  }
}

void ReadBoot(const ProfileNode& n, Profile::BootSection& out) {
  n.ExpectObject({"held_back", "factory_boots", "connect_controllers"});
  if (auto f = n.Optional("factory_boots")) out.factory_boots = uint32_t(f->Unsigned(16));
  if (auto c = n.Optional("connect_controllers")) out.connect_controllers = c->Bool();
  if (auto h = n.Optional("held_back")) {
    for (const auto& item : h->Items()) {
      std::string name = item.String();
      if (std::find(out.held_back.begin(), out.held_back.end(), name) != out.held_back.end())
        item.Fail("\"" + Abbreviated(name) + "\" is listed twice");
      out.held_back.push_back(std::move(name));
    }
  }
}

}  // namespace

Profile ProfileFromJson(const json& document, const std::string& source) {
  Profile p;
  p.source = source;
  const ProfileNode root(document, json::json_pointer(), p.source);
  const auto types = ComponentTypes();
  root.ExpectObject();
  for (const auto& [key, value] : root.Members()) {
    if (key == "firmware") ReadFirmware(value, p.firmware);
    else if (key == "image") ReadImage(value, p.image);
    else if (key == "cpu") ReadCpu(value, p.cpu);
    else if (key == "cmos") ReadCmos(value, p.cmos);
    else if (key == "memory_map") ReadMemoryMap(value, p.memory_map);
    else if (key == "hobs") ReadHobs(value, p.hobs);
    else if (key == "variables") ReadVariables(value, p.variables);
    else if (key == "boot") ReadBoot(value, p.boot);
    else {
      const std::string section = key;
      auto type = std::find_if(types.begin(), types.end(),
                               [&](const ComponentType& t) { return t.section == section; });
      if (type == types.end()) value.Fail("unknown field \"" + Abbreviated(key) + "\"");
      p.components[key] = type->parse(value);
    }
  }
  return p;
}

Profile ParseProfileDocument(std::string_view text, const std::string& source) {
  json document;
  try {
    document = json::parse(text.begin(), text.end());
  } catch (const json::parse_error& e) {
    throw ProfileError(source + ": " + JsonSyntaxMessage(e, text));
  } catch (const json::out_of_range& e) {
    // A number the reader cannot hold, such as 1E400 (the reader's message
    // quotes all of it).
    throw ProfileError(source + ": a number is out of range: " + Abbreviated(e.what(), kMaxReasonBytes));
  }
  return ProfileFromJson(document, source);
}

Profile ParseProfile(std::string_view text, const std::string& source) {
  if (auto p = ReadProfileLayout(text, source)) return std::move(*p);
  return ParseProfileDocument(text, source);
}

Profile LoadProfile(const std::filesystem::path& file) {
  std::string text;
  try {
    text = ReadInputFile(file, kMaxProfileBytes, "a profile");
  } catch (const InputError& e) {
    throw ProfileError(e.what());
  }
  return ParseProfile(text, file.string());
}

}  // namespace sim
