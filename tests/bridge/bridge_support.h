// Shared pieces of the bridge's tests: host memory for the translation, the
// six form sets of a boot of the built-in notebook (with what its pages
// inserted), and their translations read back with the tests' own reader.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "firmware/shared/bridge/packages.h"
#include "firmware/shared/bridge/translate.h"
#include "sim/browser/browser.h"
#include "sim/browser/session.h"
#include "sim/hii/hii_database.h"
#include "uefi_reader.h"

namespace bridge_test {

inline hii_core::Memory HostMemory() {
  return hii_core::Memory{nullptr, [](void*, size_t n) { return std::malloc(n); },
                          [](void*, void* p) { std::free(p); }, [](void*, size_t n) { return std::malloc(n); },
                          nullptr};
}

// A translation that releases itself.
struct Translated {
  hii_core::Memory memory = HostMemory();
  bridge::Translation t{};
  EFI_STATUS status = EFI_SUCCESS;
  std::vector<uint8_t> list;  // the whole package list
  uefi_reader::PackageList read;

  Translated() = default;
  Translated(const Translated&) = delete;
  ~Translated() { bridge::Release(memory, &t); }

  const uefi_reader::FormSet& forms() const { return *read.form_set; }
  const uefi_reader::StringPackage* Strings(const std::string& tag) const {
    for (const auto& s : read.strings)
      if (s.language == tag) return &s;
    return nullptr;
  }
};

inline constexpr EFI_GUID kTestFormSetGuid = GuidFromText("6C1F4E2A-1B3D-4F5A-9E8C-7D2B0A4C6E11");

inline std::unique_ptr<Translated> Translate(const hii_core::Registration& reg) {
  auto out = std::make_unique<Translated>();
  const bridge::TranslateOptions options{kTestFormSetGuid, bridge::DefaultStringBase(reg.TokenCount)};
  out->status = bridge::Translate(out->memory, reg, options, &out->t);
  if (IsError(out->status)) return out;
  hii_core::Array<UINT8> list{};
  EFI_STATUS s = bridge::BuildPackageList(out->memory, reg, out->t, kTestFormSetGuid,
                                          bridge::Parts::FormsAndStrings, &list);
  if (IsError(s)) out->status = s;
  out->list.assign(list.Items, list.Items + list.Count);
  list.Release(out->memory);
  out->read = uefi_reader::ReadPackageList(out->list);
  return out;
}

// One boot of the built-in notebook, shared by the tests of a program (the
// driver's service layer keeps the first boot's tables).
struct NotebookBoot {
  sim::browser::Session session{sim::browser::SessionOptions{}};
  sim::Boot& boot = session.BootOnce();
  sim::browser::Browser& browser = session.browser();
  sim::HiiDatabase& db = *browser.Database();

  std::vector<EFI_HII_HANDLE> FormSetHandles() const {
    std::vector<EFI_HII_HANDLE> out;
    for (const auto& set : browser.FormSets()) out.push_back(set.handle);
    return out;
  }
  const hii_core::Registration& Registration(EFI_HII_HANDLE h) const { return *hii_core::Find(&db.Core(), h); }
};

inline NotebookBoot& Notebook() {
  static NotebookBoot* boot = new NotebookBoot;  // lives as long as the process
  return *boot;
}

}  // namespace bridge_test
