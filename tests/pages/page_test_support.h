// Page tests: the driver booted on the built-in notebook with a few profile
// fields changed, and the read side a page test needs (a form set's texts,
// the stored "Setup" record, the op-codes inserted at a label).
//
//   PageBoot b(R"({"cpu_info": {"speed": 2533}})");   // a JSON merge patch
//   EXPECT_EQ(b.Text(1, 1458), "= 2.533 GHz");
//   EXPECT_EQ(b.Setup()[1899], 1);
//
// A patch member set to null removes that section of the built-in profile
// (RFC 7396), so a test can take a platform component away.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/guids.h"
#include "sim/browser/browser.h"
#include "sim/hii/hii_database.h"
#include "sim/machine.h"
#include "sim/platform/firmware_components.h"
#include "sim/text.h"

namespace page_test {

constexpr size_t kSetupSize = 1956;

// The built-in profile with a merge patch applied.
inline sim::Profile PatchedProfile(std::string_view patch) {
  nlohmann::json document = sim::DefaultProfileJson();
  if (!patch.empty()) document.merge_patch(nlohmann::json::parse(patch));
  return sim::ProfileFromJson(document, "<test profile>");
}

class PageBoot {
 public:
  // Builds the machine (state kept in memory) and, unless `run` is false,
  // boots the driver. With run false, call PowerOn()/Run() to act first.
  explicit PageBoot(std::string_view patch = {}, bool run = true)
      : machine_(sim::MachineOptions{{}, PatchedProfile(patch), sim::DefaultDriverModule()}) {
    if (run) Reboot();
  }

  sim::Machine& machine() { return machine_; }
  sim::Boot& boot() { return *machine_.current_boot(); }

  // A fresh boot with the driver run (also the first boot).
  sim::Boot& Reboot() {
    browser_.reset();
    sim::Boot& b = machine_.BootDriver();
    return b;
  }
  // A fresh boot whose driver has not run yet; then Run().
  sim::Boot& PowerOn() {
    browser_.reset();
    return machine_.PowerOn();
  }
  EFI_STATUS Run() { return boot().RunDriver(); }

  sim::HiiDatabase& Hii() {
    auto* hii = boot().Component<sim::HiiComponent>();
    if (!hii) throw std::logic_error("the profile has no HII database");
    return hii->database();
  }
  // The handle of the form set of this class (0 when none is registered).
  EFI_HII_HANDLE Handle(UINT16 form_class) {
    const auto handles = Hii().FindFormSets(form_class, 0);
    return handles.empty() ? 0 : handles.front();
  }
  // A token's text (primary language, UTF-8); nullopt when it has none.
  std::optional<std::string> MaybeText(UINT16 form_class, STRING_REF token) {
    const auto text = Hii().String(Handle(form_class), token, u"eng");
    if (!text) return std::nullopt;
    return sim::Ucs2ToUtf8(*text);
  }
  std::string Text(UINT16 form_class, STRING_REF token) { return MaybeText(form_class, token).value_or("<no text>"); }

  // The op-codes inserted at a label of the form set of this class.
  std::vector<sim::OpCodeView> Inserted(UINT16 form_class, EFI_FORM_LABEL label) {
    std::vector<sim::OpCodeView> out;
    for (const auto& op : Hii().OpCodes(Handle(form_class)))
      if (op.inserted && op.label == label) out.push_back(op);
    return out;
  }

  // The stored "Setup" record (empty when the variable is missing).
  std::vector<uint8_t> Setup() {
    const auto v = machine_.variables().Find(u"Setup", kSetupVariableGuid);
    return v ? v->data : std::vector<uint8_t>{};
  }

  // Changes bytes of the stored "Setup" record (which must exist), as a
  // platform driver or a saved question would before the next boot.
  void PutSetupBytes(std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
    std::vector<uint8_t> record = Setup();
    if (record.size() != kSetupSize) throw std::logic_error("no stored Setup record to change");
    for (auto [at, value] : bytes) record.at(at) = value;
    machine_.variables().Put({u"Setup", kSetupVariableGuid, 7, record});
  }

  // The browser over the running boot (made on first use).
  sim::browser::Browser& Browser() {
    if (!browser_) browser_ = std::make_unique<sim::browser::Browser>(boot());
    return *browser_;
  }

 private:
  sim::Machine machine_;
  std::unique_ptr<sim::browser::Browser> browser_;
};

}  // namespace page_test
