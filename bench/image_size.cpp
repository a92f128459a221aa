/*
 * Prints how big a linked PE32+ image is and which source modules its code comes from. The image's
 * section table gives the sizes in memory and in the file; the linker's map gives the code bytes,
 * first summed per object, then per module by finding each object's source in the driver tree. The
 * modules are then grouped by path into two format engines and what they share, and set against
 * the total. Both inputs are opened before anything is parsed, and no state outlives a call.
 */
#include "image_size.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace bench {
namespace {

namespace fs = std::filesystem;

struct Section {
  std::string name;
  uint32_t virtual_size = 0;  // in memory, zero-filled tail included
  uint32_t raw_size = 0;      // in the file
};

// Reads a little-endian number of up to 4 bytes, starting from its highest byte: 34 12 gives
// 0x1234. A read past the end of the image throws std::out_of_range through at().
uint32_t Le(const std::vector<uint8_t>& b, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | b.at(at + size_t(i));
  return v;
}

// The PE32+ section table.
std::vector<Section> Sections(const std::vector<uint8_t>& image) {
  // The UINT32 at 0x3C is the offset of the PE signature. The section headers, 40 bytes each,
  // follow the signature (4), the file header (20) and the optional header, so an optional header
  // of 240 bytes puts them at pe + 264.
  const size_t pe = Le(image, 0x3C, 4);
  const size_t count = Le(image, pe + 6, 2);
  const size_t optional_size = Le(image, pe + 20, 2);
  std::vector<Section> out;
  for (size_t i = 0, at = pe + 24 + optional_size; i < count; ++i, at += 40) {
    Section s;
    // A name of exactly 8 characters has no terminating zero, hence the bound.
    for (size_t k = 0; k < 8 && image.at(at + k) != 0; ++k) s.name += char(image[at + k]);
    s.virtual_size = Le(image, at + 8, 4);
    s.raw_size = Le(image, at + 16, 4);
    out.push_back(s);
  }
  return out;
}

// The .text bytes of each object, from the map's symbols: a symbol runs to
// the next one (or the section's end), padding included.
std::map<std::string, uint64_t> CodeByObject(std::istream& map) {
  std::string line;
  uint64_t text_length = 0;
  std::vector<std::pair<uint64_t, std::string>> symbols;  // offset in .text, object
  while (std::getline(map, line)) {
    std::istringstream in(line);
    std::string place, second, third, fourth, object;
    if (!(in >> place >> second) || place.rfind("0001:", 0) != 0) continue;
    // A section row has its length, such as 00001a40H, where a symbol row has its name.
    if (second.size() > 1 && second.back() == 'H' && (in >> third) && third == ".text") {
      text_length = std::stoull(second.substr(0, second.size() - 1), nullptr, 16);
      continue;
    }
    if (!(in >> third >> object)) continue;  // name, address, object
    symbols.emplace_back(std::stoull(place.substr(5), nullptr, 16), object);
  }
  // Sizes are differences between neighbours, so offset order is essential. With symbols at 0,
  // 0x40 and 0x40 and a length of 0x100, they get 0x40, 0 and 0xC0 bytes: of symbols that share an
  // offset, the last in order gets the bytes.
  std::sort(symbols.begin(), symbols.end());
  std::map<std::string, uint64_t> out;
  for (size_t i = 0; i < symbols.size(); ++i) {
    const uint64_t end = i + 1 < symbols.size() ? symbols[i + 1].first : text_length;
    out[symbols[i].second] += end - symbols[i].first;
  }
  return out;
}

// The driver directory of an object ("format/format_core.obj" for
// format_core.obj), found among the driver's sources.
std::string ModuleOf(const std::string& object, const fs::path& sources) {
  const std::string stem = fs::path(object).stem().string();
  std::error_code ec;
  // The first match wins and directory order is unspecified, so source stems must be unique across
  // the tree. An error in the walk ends the loop and gives the "?/" name.
  for (auto it = fs::recursive_directory_iterator(sources, ec); !ec && it != fs::end(it); it.increment(ec))
    if (it->path().stem() == stem && it->path().extension() == ".cpp")
      return fs::relative(it->path().parent_path(), sources).string() + "/" + stem;
  return "?/" + stem;
}

bool IsOneOf(const std::string& m, std::initializer_list<const char*> modules) {
  for (const char* s : modules)
    if (m == s) return true;
  return false;
}
bool IsFirstEngine(const std::string& m) {
  return IsOneOf(m, {"format/format_core", "format/format_entry", "format/field_text", "format/value_text",
                     "format/status_names"});
}
// Matches by prefix, so a new print_ file is counted without a change here, while the first
// engine's files must be listed by name.
bool IsSecondEngine(const std::string& m) { return m.rfind("format/print_", 0) == 0; }
bool IsSharedByTheEngines(const std::string& m) { return IsOneOf(m, {"format/digits"}); }

}  // namespace

bool PrintImageSizes(const fs::path& image_path, const fs::path& map_path, const fs::path& sources) {
  std::ifstream image_file(image_path, std::ios::binary);
  std::ifstream map(map_path);
  if (!image_file || !map) {
    std::printf("\nsizes: %s or its map cannot be read (build the release preset's image)\n",
                image_path.string().c_str());
    return false;
  }
  const std::vector<uint8_t> image{std::istreambuf_iterator<char>(image_file), {}};
  std::printf("\n%s: %zu bytes\n", image_path.filename().string().c_str(), image.size());
  uint64_t loaded = 0;
  for (const Section& s : Sections(image)) {
    std::printf("  %-8s %7u bytes in memory, %7u in the file\n", s.name.c_str(), s.virtual_size, s.raw_size);
    // Virtual sizes are summed, so zero-filled data counts although it takes no room in the file.
    if (s.name != ".reloc") loaded += s.virtual_size;
  }
  std::printf("  code and data (all but .reloc; the form sets travel beside the image): %llu bytes = %.1f KiB\n",
              (unsigned long long)loaded, double(loaded) / 1024);

  std::map<std::string, uint64_t> modules;
  // Objects that resolve to the same module are added together.
  for (const auto& [object, bytes] : CodeByObject(map)) modules[ModuleOf(object, sources)] += bytes;
  uint64_t total = 0, first = 0, second = 0, shared = 0;
  std::printf("code by module (.text bytes; a module whose functions nothing calls has none)\n");
  for (const auto& [module, bytes] : modules) {
    if (bytes != 0) std::printf("  %-36s %6llu\n", module.c_str(), (unsigned long long)bytes);
    total += bytes;
    if (IsFirstEngine(module)) first += bytes;
    if (IsSecondEngine(module)) second += bytes;
    if (IsSharedByTheEngines(module)) shared += bytes;
  }
  std::printf("  %-36s %6llu\n", "all", (unsigned long long)total);
  // No module falls into two groups, so the sum counts nothing twice.
  const uint64_t engines = first + second + shared;
  std::printf("format engines: first %llu (format_core, format_entry, field_text, value_text, status_names),"
              " second %llu (print_*), shared %llu (digits): together %llu bytes = %.2f KiB, %.0f%% of the code\n",
              (unsigned long long)first, (unsigned long long)second, (unsigned long long)shared,
              (unsigned long long)engines, double(engines) / 1024, 100.0 * double(engines) / double(total ? total : 1));
  return true;
}

}  // namespace bench
