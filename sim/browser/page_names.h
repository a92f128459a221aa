// Names of setup pages (form sets) on the command line and in scripts:
//
//   1, 2, 4, 8, 16, 32          the form set's class
//   main advanced chipset power boot diagnostics
//                               the names of those classes
//   main-page, ...              the form set's English title in lower case,
//                               words joined by "-" (or any unique prefix)
//   all                         every form set
//
// Form sets of other drivers have their own classes and titles and are
// named the same way.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/browser/browser.h"

namespace sim::browser {

class PageNameError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The class named by a class name (main -> 1), if the name is one.
std::optional<UINT16> ClassOfName(const std::string& name);
// The class's name, or "class N".
std::string ClassName(UINT16 form_class);
// The title as a page name: "Main Page" -> "main-page".
std::string TitleSlug(const std::string& title);

// The form sets that the names select, in the order of the names (each at
// most once). No names: all of them. Throws PageNameError naming the name that
// selects nothing, or a prefix that fits several titles.
std::vector<FormSetModel> SelectPages(Browser& browser, const std::vector<FormSetModel>& sets,
                                      const std::vector<std::string>& names);

// The form sets of one class, or of the page a name selects.
std::vector<FormSetModel> PagesOfClassOrName(Browser& browser, const std::vector<FormSetModel>& sets,
                                             const std::string& name);

}  // namespace sim::browser
