// Shared pieces of the setupsim tests: a powered-on boot of an in-memory
// machine with an HII database of its own, on which a test registers a
// small form set it writes op-code by op-code, and a form-callback
// interface that records its calls and answers as told.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/temp_dir.h"

#include "services/guids.h"
#include "services/hii.h"
#include "sim/boot.h"
#include "sim/browser/browser.h"
#include "sim/hii/hii_database.h"
#include "sim/hii/pack_builder.h"
#include "sim/machine.h"
#include "sim/platform/firmware_components.h"

namespace setupsim_test {

inline constexpr size_t kSetupSize = 1956;

// A fresh temporary directory, removed with the object.
class TempDir : public testing_support::TempDir {
 public:
  TempDir() : testing_support::TempDir("setupsim-test") {}
};

inline std::vector<uint8_t> Op(UINT8 number, std::initializer_list<sim::OpFieldInit> fields = {}) {
  return sim::MakeOpCode(number, fields);
}

// EQ_ID_LIST with every value of the list.
inline std::vector<uint8_t> EqIdList(UINT16 offset, UINT8 width, std::vector<UINT16> values) {
  std::vector<uint8_t> op = Op(ifr::EQ_ID_LIST, {{"question_id", offset},
                                                 {"width", width},
                                                 {"list_length", values.size()},
                                                 {"value_list", values.empty() ? 0 : values[0]}});
  for (size_t i = 1; i < values.size(); ++i) {
    op.push_back(uint8_t(values[i]));
    op.push_back(uint8_t(values[i] >> 8));
  }
  op[1] = uint8_t(op.size());
  return op;
}

// What the recording callback saw, and how it answers.
struct CallbackRecord {
  UINT16 key = 0;
  void* working_copy = nullptr;
  std::u16string text;
  EFI_FORM_CALLBACK_PROTOCOL* self = nullptr;
};

struct CallbackScript {
  bool allocate_packet = true;
  std::optional<char16_t> letter = u'S';
  // Written into the working copy through the data array's pointer.
  std::optional<std::pair<size_t, uint8_t>> poke;
};

class BrowserFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    boot_ = &machine_.PowerOn();
    db_ = std::make_unique<sim::HiiDatabase>(sim::PoolHooks::FromPool(boot_->pool()));
    ASSERT_EQ(boot_->InstallProtocol(kHiiProtocolGuid, db_->Protocol()), EFI_SUCCESS);
    Current() = this;
    callback_.Callback = &RecordingCallback;
    ASSERT_EQ(boot_->InstallProtocol(kFormCallbackProtocolGuid, &callback_, &callback_handle_), EFI_SUCCESS);
  }
  void TearDown() override { Current() = nullptr; }

  // Registers FORM_SET (class 1, the setup GUID, this fixture's callback
  // handle, title token 1, NvDataSize 1956), the given op-codes, END_FORM_SET,
  // and English texts by token (token 0 is the language's name).
  EFI_HII_HANDLE Register(const std::vector<std::vector<uint8_t>>& ops, std::vector<std::u16string> eng,
                          std::vector<std::u16string> fra = {}, UINT16 form_class = 1) {
    std::vector<uint8_t> stream = sim::MakeFormSetOpCode(kSetupVariableGuid, form_class, 0,
                                                         reinterpret_cast<uintptr_t>(callback_handle_), 1, 0,
                                                         kSetupSize);
    for (const auto& op : ops) sim::Append(stream, op);
    sim::Append(stream, Op(ifr::END_FORM_SET));
    std::vector<sim::StringPackContents> languages;
    auto pack_of = [](const char16_t* code, const std::vector<std::u16string>& texts) {
      sim::StringPackContents s{code, code, {}, 0};
      for (const auto& t : texts) s.strings.push_back(t);
      return s;
    };
    languages.push_back(pack_of(u"eng", eng));
    if (!fra.empty()) languages.push_back(pack_of(u"fra", fra));
    packs_.push_back(sim::BuildIfrPack(stream));
    packs_.push_back(sim::BuildStringGroup(languages));
    const std::vector<sim::PackSource> sources = {{packs_[packs_.size() - 2].data(), packs_[packs_.size() - 2].size()},
                                                  {packs_.back().data(), packs_.back().size()}};
    EFI_HII_HANDLE handle = 0;
    EXPECT_EQ(db_->NewPack(&kSetupVariableGuid, sources, &handle), EFI_SUCCESS);
    return handle;
  }

  void StoreSetup(std::vector<std::pair<size_t, uint8_t>> bytes) {
    std::vector<uint8_t> data(kSetupSize, 0);
    for (auto [at, v] : bytes) data[at] = v;
    machine_.variables().Put({u"Setup", kSetupVariableGuid, 7, data});
  }
  uint8_t StoredByte(size_t at) { return (*machine_.variables().Data(u"Setup", kSetupVariableGuid))[at]; }

  static BrowserFixture*& Current() {
    static BrowserFixture* current = nullptr;
    return current;
  }

  static EFI_STATUS EFIAPI RecordingCallback(EFI_FORM_CALLBACK_PROTOCOL* This, UINT16 Key, EFI_IFR_DATA_ARRAY* Data,
                                             EFI_HII_CALLBACK_PACKET** Packet) {
    BrowserFixture& f = *Current();
    f.calls_.push_back({Key, Data->NvRamMap, DataArrayText(Data), This});
    if (f.answer_.poke) static_cast<uint8_t*>(Data->NvRamMap)[f.answer_.poke->first] = f.answer_.poke->second;
    if (f.answer_.allocate_packet) {
      void* block = nullptr;
      f.boot_->pool().Allocate(EfiBootServicesData, kAnswerPacketSize, &block);
      if (f.answer_.letter) {
        const CHAR16 c = *f.answer_.letter;
        std::memcpy(block, &c, sizeof c);
      }
      *Packet = static_cast<EFI_HII_CALLBACK_PACKET*>(block);
    }
    return EFI_SUCCESS;
  }

  sim::Machine machine_{sim::MachineOptions{{}, sim::PlainUefiProfile(), sim::DefaultDriverModule()}};
  sim::Boot* boot_ = nullptr;
  std::unique_ptr<sim::HiiDatabase> db_;
  std::vector<std::vector<uint8_t>> packs_;
  EFI_FORM_CALLBACK_PROTOCOL callback_{};
  EFI_HANDLE callback_handle_ = nullptr;
  std::vector<CallbackRecord> calls_;
  CallbackScript answer_;
};

}  // namespace setupsim_test
