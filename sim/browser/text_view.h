// Plain-text pages, as `setupsim show` prints them:
//
//   === Main (class 1, handle 1) ===
//   [Main]
//     System Information
//     Firmware Vendor                 Simulated Notebook Firmware
//     Boot Mode                       [Fast]
//     Legacy Support                  [X]  (greyed)
//     > Security
//         [Security]
//           Supervisor Password       [Enter]
//
// A form set starts with its title, class and handle; each form with its
// title in brackets. Subtitles stand alone; a TEXT shows both columns; a
// question its current value from the working copy in brackets (the option
// text for a choice, X or blank for a checkbox, [Enter] for a password);
// greyed items end in "(greyed)"; suppressed items are left out; a link
// ("> ") is followed by the form it leads to, indented (a form already being
// shown on the way there is not shown again).
#pragma once

#include <string>
#include <vector>

#include "sim/browser/browser.h"

namespace sim::browser {

struct TextViewOptions {
  size_t prompt_width = 32;  // the second column starts this far past the indent
  size_t max_depth = 8;      // links followed at most this deep
};

std::string RenderFormSet(Browser& browser, const FormSetModel& set, const TextViewOptions& options = {});
std::string RenderFormSets(Browser& browser, const std::vector<FormSetModel>& sets,
                           const TextViewOptions& options = {});

// Display width of UTF-8 text in code points.
size_t TextWidth(const std::string& utf8);

}  // namespace sim::browser
