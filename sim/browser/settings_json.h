// The JSON form of a settings file (docs/SETTINGS.md, "The JSON form"):
// the same content as the text form in one document, written from a
// settings::Document and read into a settings::SettingsFile, so that the
// core's checks treat both forms alike.
//
//   std::cout << SettingsJson(doc).dump(2);
//   ReadSettingsJson(text, arena, &file, &faults);   // faults name JSON pointers
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "settings/document.h"
#include "settings/settings_file.h"

namespace sim::browser {

nlohmann::ordered_json SettingsJson(const settings::Document& doc);

// Reads a JSON settings file. A fault's block is the index of its entry of
// "settings" (its Line is that index + 1, so that messages can name
// "/settings/N"); faults of the document as a whole have block kNone.
// False only when memory ran out.
bool ReadSettingsJson(std::string_view text, settings::Arena& arena, settings::SettingsFile* out,
                      settings::Problems* faults);

// Whether a file's first character that is not blank opens a JSON object.
bool LooksLikeJson(std::string_view text);

}  // namespace sim::browser
