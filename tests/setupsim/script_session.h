// Scripted sessions in this process, as `setupsim run` runs them: a script
// on a fresh state directory and the built-in notebook with a JSON merge
// patch, and the export documents it printed.
//
//   const std::string out = RunPatchedScript("boot\nreboot\nexport\n", R"({"board": {"board_id": 7}})");
//   EXPECT_EQ(ExportedText(LastExport(out), 1, 882), "Red Fort 4 SODIMM");
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "common/temp_dir.h"
#include "sim/browser/script.h"
#include "sim/browser/session.h"

namespace setupsim_test {

// Returns what the script printed.
inline std::string RunPatchedScript(const std::string& text, const std::string& patch = "") {
  testing_support::TempDir dir("setupsim-script");
  nlohmann::json profile = sim::DefaultProfileJson();
  if (!patch.empty()) profile.merge_patch(nlohmann::json::parse(patch));
  const auto file = dir.path() / "profile.json";
  std::ofstream(file) << profile.dump();
  sim::browser::Session session({.profile_file = file, .state_dir = dir.path() / "state"});
  std::ostringstream out;
  sim::browser::RunScript(sim::browser::ParseScript(text, "script.txt"), session, out);
  return out.str();
}

// The document of the script's last export step.
inline nlohmann::json LastExport(const std::string& out) {
  const size_t at = out.rfind("\n{");
  if (at == std::string::npos) throw std::runtime_error("no export in:\n" + out);
  return nlohmann::json::parse(out.substr(at + 1));
}

// A token's English text in the form set of a class; "<none>" without one.
inline std::string ExportedText(const nlohmann::json& doc, int form_class, int token) {
  for (const auto& set : doc["formsets"])
    if (set["class"] == form_class) {
      const auto& strings = set["strings"];
      const auto it = strings.find(std::to_string(token));
      return it == strings.end() ? "<none>" : it->value("eng", "<none>");
    }
  return "<none>";
}

}  // namespace setupsim_test
