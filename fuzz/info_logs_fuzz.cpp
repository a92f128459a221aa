// What the platform hands the platform-state, log, information-list and
// capability pages: the information and mode records, the setting store's
// values, the answers of the extra-form, setting-refresh and
// information-item services, and the log provider's records, sizes,
// statuses, string package and handle, all from the input. The pages run
// over the in-process firmware of the core tests (fresh for every input)
// with a main form set that has their labels and tokens: their
// initialisers, the notify functions of an InfoReadyProtocol installation,
// and up to four browser clear keys.
//
// Checked beyond "no crash" (the sanitizers catch a read or write outside
// a buffer: every record and buffer the platform hands over is an
// allocation of exactly its size):
// - no byte of "Setup" that the pages do not own changes;
// - no text of the form set's own tokens changes but those the pages fill;
// - every line listed at a log's label names new tokens or the empty-log
//   line's, so no token number wrapped or was written over;
// - nothing is left in the pool.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "checks.h"
#include "services/guids.h"
#include "services/log_provider_protocol.h"
#include "services/platform_protocols.h"
#include "setup/setup_data.h"
#include "pages/capability_items.h"
#include "pages/info_list.h"
#include "pages/log_pages.h"
#include "pages/platform_state.h"
#include "reliability/setup_ownership.h"
#include "sim/hii/pack_builder.h"
#include "test_firmware.h"

namespace {

constexpr size_t kFormSetTokens = 1440;
constexpr EFI_FORM_LABEL kLabels[] = {0x5000, 0x5100, 0x5200, 0x5300, 0x5400, 0x6000, 0x9000, 0xC000, 0xC001};
constexpr EFI_FORM_LABEL kLogLabels[] = {0x5000, 0x5400, 0x5200, 0x5100, 0x5300};  // by type - 1
// The form set's tokens the pages write.
constexpr STRING_REF kFilledTokens[] = {1274, 1281, 1303, 1091, 1092, 1343, 1344, 1345, 1346,
                                        1347, 1429, 1431, 1433, 1435};
constexpr STRING_REF kEmptyLogText = 1393, kEmptyLogValue = 201;

// An allocation of exactly the given bytes, so that the sanitizer sees a
// read past its end.
struct Exact {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
  void Assign(const std::vector<uint8_t>& data) {
    size = data.size();
    bytes = std::make_unique<uint8_t[]>(size ? size : 1);
    if (size) std::memcpy(bytes.get(), data.data(), size);
  }
};

struct ServiceAnswer {
  bool answers = false;
  EFI_STATUS status = EFI_SUCCESS;
  uint64_t value = 0;
  bool writes = false;
};

struct ItemAnswer {
  bool answers = false;
  EFI_STATUS status = EFI_SUCCESS;
  uint32_t valid = 1, has_text = 0;
  uint8_t text[32] = {};
};

struct LogAnswer {
  bool kept = false;
  std::vector<uint8_t> records;
  std::optional<UINT16> reported;  // a size the size query reports instead of the true one
  std::optional<UINT16> copied;    // a size the copy reports instead of what it copied
  EFI_STATUS status = EFI_SUCCESS;
  bool clears = true;
};

// The platform of one input.
struct Platform {
  Exact mode, information;
  PlatformInfoProtocol info{};
  std::map<UINT16, std::vector<uint8_t>> settings;
  ServiceAnswer extra_form, refresh;
  ItemAnswer items[4];
  LogAnswer logs[5];
  UINT16 package_handle = 0;
};
Platform* gPlatform = nullptr;

constexpr EFI_GUID kItems[4] = {
    GuidFromText("69ABB162-2EFF-43C9-970F-207E883443AB"), GuidFromText("9D4D1041-3D6F-45FB-BC4E-D8A845671887"),
    GuidFromText("937F8D1D-08F9-43DE-901B-785F422BED71"), GuidFromText("C5FA6B47-23D5-41BD-8F26-D28A5CF834F9")};

EFI_STATUS EFIAPI StoreGet(SettingStoreProtocol*, UINT16 Id, const EFI_GUID*, UINTN* Size, VOID* Value) {
  auto it = gPlatform->settings.find(Id);
  if (it == gPlatform->settings.end()) return EFI_NOT_FOUND;
  if (*Size < it->second.size()) {
    *Size = it->second.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::copy(it->second.begin(), it->second.end(), static_cast<uint8_t*>(Value));
  *Size = it->second.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StoreSet(SettingStoreProtocol*, UINT16 Id, const EFI_GUID*, UINTN Size, const VOID* Value) {
  const auto* bytes = static_cast<const uint8_t*>(Value);
  gPlatform->settings[Id].assign(bytes, bytes + Size);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Dispatch(const EFI_GUID* Service, VOID* Request) {
  Platform& p = *gPlatform;
  if (*Service == kExtraFormServiceGuid || *Service == kSettingRefreshServiceGuid) {
    const bool extra = *Service == kExtraFormServiceGuid;
    const ServiceAnswer& a = extra ? p.extra_form : p.refresh;
    auto* r = static_cast<FunctionValueRequest*>(Request);
    if (!a.answers) return EFI_SUCCESS;
    if (extra) r->Value = a.value;
    else if (a.writes && r->Value != 0) std::memcpy(reinterpret_cast<void*>(uintptr_t(r->Value)), &a.value, 4);
    r->Status = a.status;
    return EFI_SUCCESS;
  }
  if (*Service == kInfoItemServiceGuid) {
    auto* r = static_cast<InfoItemRequest*>(Request);
    for (size_t i = 0; i < 4; ++i) {
      if (!(r->Item == kItems[i]) || !p.items[i].answers) continue;
      r->Valid = p.items[i].valid;
      r->HasText = p.items[i].has_text;
      std::memcpy(r->Text, p.items[i].text, sizeof r->Text);
      r->Status = p.items[i].status;
    }
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetEntries(UINT32 Type, VOID* Buffer, UINT16* Size, UINT16* HiiHandle) {
  Platform& p = *gPlatform;
  *HiiHandle = p.package_handle;
  if (Type < 1 || Type > 5 || !p.logs[Type - 1].kept) return EFI_UNSUPPORTED;
  const LogAnswer& log = p.logs[Type - 1];
  if (Buffer == nullptr) {
    *Size = log.reported.value_or(UINT16(log.records.size()));
    return EFI_BUFFER_TOO_SMALL;
  }
  // A provider that keeps to the room it was given, whatever it reports.
  const size_t n = std::min<size_t>(*Size, log.records.size());
  std::copy_n(log.records.begin(), n, static_cast<uint8_t*>(Buffer));
  *Size = log.copied.value_or(UINT16(n));
  return log.status;
}

EFI_STATUS EFIAPI ClearLog(UINT32 Type) {
  if (Type >= 1 && Type <= 5 && gPlatform->logs[Type - 1].clears) gPlatform->logs[Type - 1].records.clear();
  return EFI_SUCCESS;
}

SettingStoreProtocol gStore{StoreGet, StoreSet};
ServiceDispatchProtocol gDispatcher{nullptr, nullptr, Dispatch};
LogProviderProtocol gProvider{GetEntries, nullptr, ClearLog};

EFI_STATUS PickStatus(FuzzedDataProvider& in) {
  constexpr EFI_STATUS kStatuses[] = {EFI_SUCCESS, EFI_UNSUPPORTED, EFI_NOT_FOUND, EFI_DEVICE_ERROR,
                                      EFI_BUFFER_TOO_SMALL, 1 /* a warning */};
  return in.ConsumeBool() ? kStatuses[in.ConsumeIntegralInRange<size_t>(0, 5)] : in.ConsumeIntegral<uint64_t>();
}

std::vector<uint8_t> Bytes(FuzzedDataProvider& in, size_t most) {
  return in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, most));
}

// The main form set: the pages' labels, and tokens 0 .. 1439 with texts.
EFI_HII_HANDLE RegisterMainFormSet(core_hii_test::TestFirmware& fw) {
  std::vector<uint8_t> ops = sim::MakeFormSetOpCode(kSetupVariableGuid, 1, 0, 0, 2, 3, kSetupDataSize);
  sim::Append(ops, sim::MakeOpCode(ifr::FORM, {{"form_id", 1}, {"form_title", 2}}));
  for (EFI_FORM_LABEL label : kLabels) sim::Append(ops, sim::MakeOpCode(ifr::LABEL, {{"label_id", label}}));
  sim::Append(ops, sim::MakeOpCode(ifr::END_FORM));
  sim::Append(ops, sim::MakeOpCode(ifr::END_FORM_SET));
  sim::StringPackContents strings{u"eng", u"English", {}};
  for (size_t t = 0; t < kFormSetTokens; ++t) strings.strings.emplace_back(u"t" + std::u16string(1, char16_t(u'0' + t % 10)));
  const sim::StringPackContents packs[] = {strings};
  return fw.RegisterPacks({sim::BuildIfrPack(ops), sim::BuildStringGroup(packs)}, &kSetupVariableGuid);
}

// The provider's own package: up to eight descriptions of any length and
// characters (a missing one has no text).
EFI_HII_HANDLE RegisterProviderPackage(core_hii_test::TestFirmware& fw, FuzzedDataProvider& in) {
  sim::StringPackContents strings{u"eng", u"English", {std::nullopt}};
  const size_t count = in.ConsumeIntegralInRange<size_t>(0, 8);
  for (size_t i = 0; i < count; ++i) {
    if (in.ConsumeBool()) {
      strings.strings.emplace_back(std::nullopt);
      continue;
    }
    std::u16string text(in.ConsumeIntegralInRange<size_t>(0, 500), u'd');
    for (char16_t& c : text)
      if (in.ConsumeBool()) c = char16_t(in.ConsumeIntegralInRange<uint16_t>(1, 0xFFFF));
    strings.strings.emplace_back(text);
  }
  const sim::StringPackContents packs[] = {strings};
  return fw.RegisterPacks({sim::BuildStringGroup(packs)});
}

std::vector<std::optional<std::u16string>> Texts(core_hii_test::TestFirmware& fw, EFI_HII_HANDLE handle) {
  return fw.hii.Strings(handle, u"eng");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  core_hii_test::TestFirmware fw;
  Platform platform;
  gPlatform = &platform;

  const EFI_HII_HANDLE main = RegisterMainFormSet(fw);
  platform.package_handle = RegisterProviderPackage(fw, in);
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {  // the handle the provider names
    case 1: platform.package_handle = main; break;
    case 2: platform.package_handle = in.ConsumeIntegral<UINT16>(); break;
    default: break;
  }

  // The records: present or not, any bytes.
  if (in.ConsumeBool()) {
    std::vector<uint8_t> mode = in.ConsumeBytes<uint8_t>(kPlatformModeRecordSize);
    mode.resize(kPlatformModeRecordSize);
    platform.mode.Assign(mode);
    platform.info.ModeRecord = platform.mode.bytes.get();
  }
  if (in.ConsumeBool()) {
    std::vector<uint8_t> record = in.ConsumeBytes<uint8_t>(kPlatformInfoRecordSize);
    record.resize(kPlatformInfoRecordSize);
    platform.information.Assign(record);
    platform.info.InformationRecord = platform.information.bytes.get();
  }
  for (UINT16 id : {UINT16(1109), UINT16(1219), UINT16(50718)})
    if (in.ConsumeBool()) platform.settings[id] = Bytes(in, 8);
  for (ServiceAnswer* a : {&platform.extra_form, &platform.refresh}) {
    a->answers = in.ConsumeBool();
    a->status = PickStatus(in);
    a->value = in.ConsumeBool() ? in.ConsumeIntegral<uint64_t>() : 0;
    a->writes = in.ConsumeBool();
  }
  for (ItemAnswer& a : platform.items) {
    a.answers = in.ConsumeBool();
    a.status = PickStatus(in);
    a.valid = in.ConsumeBool() ? 1 : in.ConsumeIntegral<uint32_t>();
    a.has_text = in.ConsumeIntegral<uint8_t>() & 1;
    const std::vector<uint8_t> text = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 32));
    std::copy(text.begin(), text.end(), a.text);
  }
  for (LogAnswer& log : platform.logs) {
    log.kept = in.ConsumeBool();
    log.records = Bytes(in, 2000);
    if (in.ConsumeBool()) log.reported = in.ConsumeIntegral<UINT16>();
    if (in.ConsumeBool()) log.copied = in.ConsumeIntegral<UINT16>();
    log.status = in.ConsumeBool() ? EFI_SUCCESS : PickStatus(in);
    log.clears = in.ConsumeBool();
  }

  // The platform's interfaces, each present or not.
  const bool with_info = in.ConsumeBool(), with_store = in.ConsumeBool();
  const bool with_dispatcher = in.ConsumeBool(), with_provider = in.ConsumeBool();
  if (with_info) fw.Install(nullptr, kPlatformInfoProtocolGuid, &platform.info);
  if (with_store) fw.Install(nullptr, kSettingStoreProtocolGuid, &gStore);
  if (with_dispatcher) fw.Install(nullptr, kServiceDispatchProtocolGuid, &gDispatcher);
  if (with_provider) fw.Install(nullptr, kLogProviderProtocolGuid, &gProvider);

  // A stored record, or none.
  std::vector<uint8_t> stored;
  if (in.ConsumeBool()) {
    stored = in.ConsumeBytes<uint8_t>(kSetupDataSize);
    stored.resize(kSetupDataSize);
    fw.variables.Put({u"Setup", kSetupVariableGuid, kSetupAttributes, stored});
  }
  const auto texts_before = Texts(fw, main);

  PlatformStateInit(main, 1);
  LogPageInit(main, 1);
  InfoListInit(main, 1);
  CapabilityChoiceInit(main, 1);
  FeatureTextInit(main, 1);
  // The platform's InfoReadyProtocol: the notify functions run where their
  // initialisers registered them.
  if (in.ConsumeBool()) {
    if (with_info) InfoReadyNotify(nullptr, nullptr);
    if (with_info && with_store && with_dispatcher) InfoListBuild();
  }
  // The working copy the browser hands the clear keys: exactly its size.
  Exact working;
  working.Assign(in.ConsumeBytes<uint8_t>(kSetupDataSize));
  if (working.size < kSetupDataSize) {
    std::vector<uint8_t> full(working.bytes.get(), working.bytes.get() + working.size);
    full.resize(kSetupDataSize);
    working.Assign(full);
  }
  EFI_IFR_DATA_ARRAY array{working.bytes.get(), 1, 0};
  // The clear keys reach the page only where it registered them.
  const size_t keys = with_store && with_provider ? in.ConsumeIntegralInRange<size_t>(0, 4) : 0;
  for (size_t i = 0; i < keys; ++i) {
    const UINT16 key = in.ConsumeIntegralInRange<UINT16>(207, 217);
    working.bytes[SetupField::LogClearGate1 + in.ConsumeIntegralInRange<size_t>(0, 2)] = in.ConsumeIntegral<uint8_t>() & 1;
    EFI_HII_CALLBACK_PACKET* packet = nullptr;
    FUZZ_CHECK(LogClearCallback(nullptr, key, &array, &packet) == EFI_SUCCESS, "key %u", unsigned(key));
    if (packet != nullptr) {
      FUZZ_CHECK(fw.pool.BlockSize(packet) >= kAnswerPacketSize, "a packet of %zu bytes", fw.pool.BlockSize(packet));
      fw.pool.Free(packet);
    }
  }

  // "Setup": only the pages' bytes changed.
  if (const auto after = fw.variables.Data(u"Setup", kSetupVariableGuid); after && !stored.empty()) {
    const auto problems = reliability::RecordChangeProblems(stored, *after, std::nullopt, 1);
    FUZZ_CHECK(problems.empty(), "\"Setup\" %s", problems.front().c_str());
  }
  // The form set's own texts: only those the pages fill changed.
  const std::set<STRING_REF> filled(std::begin(kFilledTokens), std::end(kFilledTokens));
  const auto texts_after = Texts(fw, main);
  for (size_t t = 0; t < texts_before.size(); ++t)
    if (!filled.count(STRING_REF(t)))
      FUZZ_CHECK(texts_after[t] == texts_before[t], "token %zu of the form set was written over", t);
  // Log lines name new tokens, or the empty-log line's.
  for (EFI_FORM_LABEL label : kLogLabels) {
    const std::optional<sim::LabelView> listed = fw.hii.Label(main, label);
    for (const sim::OpCodeView& op : listed->inserted) {
      const UINT64 text = op.Field("text").value_or(0), two = op.Field("text_two").value_or(0),
                   help = op.Field("help").value_or(0);
      const bool empty_line = text == kEmptyLogText && two == kEmptyLogValue && help == kEmptyLogValue;
      FUZZ_CHECK(empty_line || (text >= texts_before.size() && two > text && help > two),
                 "a line at label 0x%x names tokens %llu, %llu, %llu", unsigned(label), (unsigned long long)text,
                 (unsigned long long)two, (unsigned long long)help);
    }
  }
  FUZZ_CHECK(fw.OutstandingBlocks() == 0, "%zu pool blocks left", fw.OutstandingBlocks());
  gPlatform = nullptr;
  return 0;
}
