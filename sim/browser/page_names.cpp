/*
 * Finds the form sets meant by the page names a user types. PagesOfClassOrName resolves one name,
 * trying "all", a class number, a class name, a whole title and a title prefix in that order and
 * stopping at the first kind that fits. SelectPages does this for a list of names and drops
 * repeats by handle. Names are compared in lower case, and titles are first reduced to slugs by
 * TitleSlug.
 */
#include "sim/browser/page_names.h"

#include <algorithm>
#include <cctype>

#include "sim/hii/hii_database.h"
#include "sim/text.h"

namespace sim::browser {
namespace {

struct ClassNameEntry {
  const char* name;
  UINT16 form_class;
};
// The names must be in lower case, because ClassOfName compares them with lowered input. ClassName
// reads the same table the other way round.
constexpr ClassNameEntry kClassNames[] = {
    {"main", 1}, {"advanced", 2}, {"chipset", 4}, {"power", 8}, {"boot", 16}, {"diagnostics", 32},
};

// The characters pass as unsigned char because std::tolower is undefined for negative values.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// The limit of five digits keeps std::stoul from overflowing. "65535" is accepted, while "65536"
// fails the range check and "000001" is too long.
std::optional<UINT16> ParseClass(const std::string& s) {
  if (s.empty() || s.size() > 5 || !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  const unsigned long v = std::stoul(s);
  if (v > 0xFFFF) return std::nullopt;
  return UINT16(v);
}

// Page names should not change with the display language. The displayed text serves only when
// there is no database, no title token or no English string.
std::string EnglishTitle(Browser& browser, const FormSetModel& set) {
  if (const HiiDatabase* db = browser.Database(); db && set.title) {
    // Prefer English, whatever the display language.
    if (auto t = db->String(set.handle, set.title, u"eng")) {
      std::u16string clean;
      for (char16_t c : *t)
        if (c < 0xFFF0) clean.push_back(c);
      return Ucs2ToUtf8(clean);
    }
  }
  return browser.Text(set.handle, set.title);
}

}  // namespace

std::optional<UINT16> ClassOfName(const std::string& name) {
  const std::string n = Lower(name);
  for (const auto& e : kClassNames)
    if (n == e.name) return e.form_class;
  return std::nullopt;
}

std::string ClassName(UINT16 form_class) {
  for (const auto& e : kClassNames)
    if (e.form_class == form_class) return e.name;
  return "class " + std::to_string(form_class);
}

// A run of other characters becomes one dash, written only once a further kept character follows,
// so no slug starts or ends with a dash: " Main  Page!" gives "main-page".
std::string TitleSlug(const std::string& title) {
  std::string out;
  bool dash = false;
  for (unsigned char c : title) {
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters and are kept so that these stay
    // whole.
    if (std::isalnum(c) || c >= 0x80) {
      if (dash && !out.empty()) out += '-';
      dash = false;
      out += char(std::tolower(c));
    } else {
      dash = true;
    }
  }
  return out;
}

std::vector<FormSetModel> PagesOfClassOrName(Browser& browser, const std::vector<FormSetModel>& sets,
                                             const std::string& name) {
  std::vector<FormSetModel> out;
  const std::string n = Lower(name);
  if (n == "all") return sets;
  std::optional<UINT16> cls = ParseClass(n);
  if (!cls) cls = ClassOfName(n);
  // A class takes precedence over titles and never falls back to them: "boot" means class 16 even
  // if another class has a page titled "Boot".
  if (cls) {
    for (const auto& s : sets)
      if (s.form_class == *cls) out.push_back(s);
    if (out.empty()) throw PageNameError("no form set of class " + std::to_string(*cls) + " is registered");
    return out;
  }
  // Titles: an exact slug first, else a unique prefix.
  for (const auto& s : sets)
    if (TitleSlug(EnglishTitle(browser, s)) == n) out.push_back(s);
  if (!out.empty()) return out;
  std::vector<std::string> fits;
  for (const auto& s : sets) {
    const std::string slug = TitleSlug(EnglishTitle(browser, s));
    // An empty name would be a prefix of every slug, so it is kept from matching here.
    if (!n.empty() && slug.compare(0, n.size(), n) == 0) {
      out.push_back(s);
      fits.push_back(slug);
    }
  }
  std::sort(fits.begin(), fits.end());
  fits.erase(std::unique(fits.begin(), fits.end()), fits.end());
  // Ambiguity is judged by distinct slugs, not by form sets. Two form sets that both have the slug
  // "main-page" are both returned for "main-p", but "main-page" and "main-menu" together make
  // "main-" an error.
  if (fits.size() > 1) {
    std::string list;
    for (const auto& f : fits) list += (list.empty() ? "" : ", ") + f;
    throw PageNameError("page name \"" + Abbreviated(name) + "\" fits several pages: " + list);
  }
  if (out.empty()) {
    std::string known;
    for (const auto& s : sets) {
      const std::string slug = TitleSlug(EnglishTitle(browser, s));
      const std::string cls_name = ClassName(s.form_class);
      // An unnamed class is listed by its bare number, because that is what can be typed; "class
      // 64" would not be accepted as a class.
      known += (known.empty() ? "" : ", ") + (cls_name.rfind("class ", 0) == 0 ? std::to_string(s.form_class) : cls_name);
      if (!slug.empty()) known += " (" + slug + ")";
    }
    throw PageNameError("no page is called \"" + Abbreviated(name) + "\"" + (known.empty() ? "" : "; pages: " + known));
  }
  return out;
}

std::vector<FormSetModel> SelectPages(Browser& browser, const std::vector<FormSetModel>& sets,
                                      const std::vector<std::string>& names) {
  if (names.empty()) return sets;
  // Handles are collected first so that overlapping names select a form set once, at the place of
  // the first name: "main" followed by "1" gives the class 1 pages a single time.
  std::vector<EFI_HII_HANDLE> chosen;
  for (const auto& name : names)
    for (const auto& s : PagesOfClassOrName(browser, sets, name))
      if (std::find(chosen.begin(), chosen.end(), s.handle) == chosen.end()) chosen.push_back(s.handle);
  std::vector<FormSetModel> out;
  for (EFI_HII_HANDLE h : chosen)
    for (const auto& s : sets)
      if (s.handle == h) out.push_back(s);
  return out;
}

}  // namespace sim::browser
