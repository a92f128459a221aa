// The identity-tag, main-page and password pages over platform drivers that
// answer anything: a tag store whose reads fill any bytes and report any
// need, a date source that writes any bytes, a password service that lists
// any count, class and position and answers any status, texts of token
// 1111 and the status parts of any length, and a stored "Setup" of any size.
// The driver's routines run in this process over the in-process firmware
// (test_firmware.h): the three initialisers, then up to sixteen steps, each
// a refresh of the password slots or a callback with any key of the pages'
// ranges and any typed text.
//
// Checked beyond "no crash" (the sanitizers see any read or write outside a
// buffer):
//   - "Setup" is written only over a record that was read, whole (1956
//     bytes), and with only driver-owned bytes changed, by their rules;
//   - the main page's lines stay within their buffers: a tag line is "= "
//     and at most 65 characters, a date line "= " and at most 10;
//   - a text handed to the password service is terminated within its 32
//     bytes and all 32 bytes are zero once the callback has returned; a tag
//     written to the store is at most 15 characters with its terminator;
//   - answer packets are pool blocks of 17 bytes; nothing is left in the pool.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "checks.h"
#include "services/core_hii.h"
#include "services/guids.h"
#include "services/platform_protocols.h"
#include "services/security_protocols.h"
#include "setup/setup_data.h"
#include "pages/identity_tags.h"
#include "pages/passwords.h"
#include "pages/platform_facts.h"
#include "reliability/setup_ownership.h"
#include "test_firmware.h"
#include "test_packs.h"

namespace {

using core_hii_test::Bytes;

// The input of the run under way, for the platform drivers' answers.
FuzzedDataProvider* gIn = nullptr;
// The 8-bit texts handed to the password service during one step.
std::vector<const CHAR8*> gHandedTexts;

constexpr EFI_STATUS kStatuses[] = {EFI_SUCCESS,           EFI_SUCCESS,      EFI_BUFFER_TOO_SMALL, EFI_NOT_FOUND,
                                    EFI_ACCESS_DENIED,     EFI_DEVICE_ERROR, EFI_INVALID_PARAMETER, 1};

EFI_STATUS AnyStatus() { return kStatuses[gIn->ConsumeIntegralInRange<size_t>(0, std::size(kStatuses) - 1)]; }

void AnyBytes(void* to, size_t room) {
  const size_t n = gIn->ConsumeIntegralInRange<size_t>(0, room);
  const auto bytes = gIn->ConsumeBytes<uint8_t>(n);
  if (!bytes.empty()) std::memcpy(to, bytes.data(), bytes.size());
}

// ---- Tag store ---------------------------------------------------------------

EFI_STATUS EFIAPI TagQuery(UINT32, UINT64* Out) {
  FUZZ_CHECK(Out != nullptr, "Query without an output");
  *Out = gIn->ConsumeIntegral<UINT64>();
  return AnyStatus();
}

EFI_STATUS EFIAPI TagRead(UINT32, CHAR8* Buffer, UINT8 Size) {
  FUZZ_CHECK(Buffer != nullptr, "Read without a buffer");
  AnyBytes(Buffer, Size);  // the store keeps to the room it was given
  const EFI_STATUS status = AnyStatus();
  if (status == EFI_BUFFER_TOO_SMALL) Buffer[0] = CHAR8(gIn->ConsumeIntegral<uint8_t>());  // the need, even for Size 0
  return status;
}

EFI_STATUS EFIAPI TagWrite(UINT32 Index, const CHAR8* Text, UINT8 Size) {
  FUZZ_CHECK(Index == 1 || Index == 2, "a write of record %u", unsigned(Index));
  FUZZ_CHECK(Size >= 1 && Size <= 16, "a tag of %u bytes with its terminator", unsigned(Size));
  FUZZ_CHECK(Text[Size - 1] == 0 && std::strlen(Text) == size_t(Size - 1), "a tag whose Size is not its length + 1");
  return AnyStatus();
}

TagStoreProtocol gTagStore{TagQuery, TagRead, TagWrite};

// ---- Date source ---------------------------------------------------------------

EFI_STATUS EFIAPI AnyDate(UINT8* Buffer) {
  for (size_t i = 0; i < kDateBufferSize; ++i)
    FUZZ_CHECK(Buffer[i] == UINT8(kDateRequestPattern[i % 4]), "byte %zu of a date request is not the pattern's", i);
  AnyBytes(Buffer, kDateBufferSize);
  return AnyStatus();
}

DateSourceProtocol gDateSource{{}, AnyDate, nullptr, AnyDate};

// ---- Setting store ---------------------------------------------------------------

EFI_STATUS EFIAPI SettingGet(SettingStoreProtocol*, UINT16, const EFI_GUID*, UINTN*, VOID*) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI SettingSet(SettingStoreProtocol*, UINT16 Id, const EFI_GUID* Namespace, UINTN Size, const VOID* Value) {
  FUZZ_CHECK(Namespace != nullptr && *Namespace == kSettingNamespaceGuid, "a setting outside the namespace");
  FUZZ_CHECK((Id == 9284 && Size == 1) || (Id == 50749 && Size == 2), "setting %u of %zu bytes", unsigned(Id), size_t(Size));
  FUZZ_CHECK(Value != nullptr, "a setting without a value");
  return EFI_SUCCESS;
}

SettingStoreProtocol gSettings{SettingGet, SettingSet};

// ---- Password service ---------------------------------------------------------------

void TextHandedOver(const CHAR8* text) {
  FUZZ_CHECK(text != nullptr, "a null password text");
  FUZZ_CHECK(strnlen(text, 32) < 32, "a password text without a terminator within 32 bytes");
  gHandedTexts.push_back(text);
}

const EFI_GUID kOtherClass = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

EFI_STATUS EFIAPI Dispatch(const EFI_GUID* Service, VOID* Raw) {
  FUZZ_CHECK(Service != nullptr && *Service == kPasswordServiceGuid, "a request for another service");
  auto& r = *static_cast<PasswordRequest*>(Raw);
  FUZZ_CHECK(r.Status == EFI_NOT_FOUND, "a request not preset to NOT_FOUND");
  switch (r.Function) {
    case kPasswordFunctionEntryCount:
      *static_cast<UINT64*>(r.Data) = gIn->ConsumeBool() ? gIn->ConsumeIntegralInRange<UINT64>(0, 8) : gIn->ConsumeIntegral<UINT64>();
      break;
    case kPasswordFunctionEntryInfo: {
      auto* info = static_cast<PasswordEntryInfo*>(r.Data);
      const EFI_GUID classes[] = {kPasswordClassAGuid, kPasswordClassBGuid, kOtherClass};
      *info->ClassGuid = classes[gIn->ConsumeIntegralInRange<size_t>(0, 2)];
      *info->Position = gIn->ConsumeBool() ? gIn->ConsumeIntegralInRange<UINT64>(0, 4) : gIn->ConsumeIntegral<UINT64>();
      for (VOID* out : info->Unused) AnyBytes(out, 8);
      FUZZ_CHECK(*info->BufferSize == 1024, "an entry buffer of %llu bytes", static_cast<unsigned long long>(*info->BufferSize));
      AnyBytes(info->Buffer, 1024);
      *info->BufferSize = gIn->ConsumeIntegralInRange<UINT64>(0, 1024);
      break;
    }
    case kPasswordFunctionState:
      *static_cast<UINT64*>(r.Data) = gIn->ConsumeIntegral<UINT64>();
      break;
    case kPasswordFunctionVerify:
      TextHandedOver(static_cast<const CHAR8*>(r.Data));
      break;
    case kPasswordFunctionChange: {
      const auto* change = static_cast<const PasswordChangeRequest*>(r.Data);
      TextHandedOver(change->OldPassword);
      TextHandedOver(change->NewPassword);
      FUZZ_CHECK(change->Zero == 0, "the change request's last word is not zero");
      break;
    }
    default:
      FUZZ_CHECK(false, "function %u", unsigned(r.Function));
  }
  if (gIn->ConsumeIntegralInRange(0, 7) != 0) r.Status = AnyStatus();  // else: no answer
  return AnyStatus();
}

ServiceDispatchProtocol gDispatcher{nullptr, nullptr, Dispatch};

// ---- The main form set ---------------------------------------------------------------

// Token 1111 and the status-line parts (1016 to 1018) get texts of one of a
// few lengths around the driver's limits (token 1111 is read with room for
// 64 characters); every other token of the main page a short one. Built
// string groups are kept, one per choice of lengths.
EFI_HII_HANDLE RegisterMainPage(core_hii_test::TestFirmware& fw, FuzzedDataProvider& in) {
  constexpr size_t kLengths[] = {0, 1, 20, 63, 64, 65, 66, 127, 300};
  constexpr STRING_REF kTokens[] = {1111, 1016, 1017, 1018};
  size_t choice[4];
  for (size_t& c : choice) c = in.ConsumeIntegralInRange<size_t>(0, std::size(kLengths) - 1);
  static std::map<std::vector<size_t>, Bytes> groups;
  const std::vector<size_t> key(std::begin(choice), std::end(choice));
  auto it = groups.find(key);
  if (it == groups.end()) {
    sim::StringPackContents eng = core_hii_test::Language(u"eng", u"English", 1121);
    for (size_t i = 0; i < 4; ++i) eng.strings[kTokens[i]] = std::u16string(kLengths[choice[i]], u'n');
    it = groups.emplace(key, core_hii_test::StringGroup({eng})).first;
  }
  static const Bytes form = core_hii_test::FormPack(kSetupVariableGuid, 1);
  const sim::PackSource sources[] = {{form.data(), form.size()}, {it->second.data(), it->second.size()}};
  EFI_HII_HANDLE handle = 0;
  if (IsError(fw.hii.NewPack(&kSetupVariableGuid, sources, &handle))) return 0;
  return handle;
}

std::optional<std::u16string> Token(core_hii_test::TestFirmware& fw, EFI_HII_HANDLE handle, STRING_REF token) {
  return fw.hii.String(handle, token, u"eng");
}

// A line the page wrote ("= " and its value; the form set's own texts do
// not begin so) is no longer than its buffer allows.
void CheckLine(core_hii_test::TestFirmware& fw, EFI_HII_HANDLE handle, STRING_REF token, size_t most) {
  const auto text = Token(fw, handle, token);
  if (!text || text->rfind(u"= ", 0) != 0) return;
  FUZZ_CHECK(text->size() <= 2 + most, "token %u holds %zu characters", unsigned(token), text->size());
}

// The stored "Setup" and whether the driver may write it: only a record of
// 1956 bytes reads; a larger one does not, and none at all does not either.
struct StoredRecord {
  std::optional<Bytes> bytes;
  bool readable() const { return bytes && bytes->size() <= kSetupDataSize; }
};

void CheckSetupWrites(core_hii_test::TestFirmware& fw, size_t from, const StoredRecord& before) {
  const auto& log = fw.variables.SetLog();
  for (size_t i = from; i < log.size(); ++i) {
    if (log[i].name != u"Setup") continue;
    FUZZ_CHECK(before.readable(), "\"Setup\" written although it could not be read");
    FUZZ_CHECK(log[i].data.size() == kSetupDataSize, "\"Setup\" written with %zu bytes", log[i].data.size());
    const auto problems = reliability::RecordChangeProblems(*before.bytes, log[i].data, std::nullopt, 1);
    FUZZ_CHECK(problems.empty(), "\"Setup\": %s", problems.front().c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  gIn = &in;
  core_hii_test::TestFirmware fw;
  (void)LocateCoreHii();

  const uint8_t present = in.ConsumeIntegral<uint8_t>();
  if (present & 1) fw.Install(reinterpret_cast<EFI_HANDLE>(0x1001), kTagStoreProtocolGuid, &gTagStore);
  if (present & 2) fw.Install(reinterpret_cast<EFI_HANDLE>(0x1002), kDateSourceProtocolGuid, &gDateSource);
  if (!(present & 4)) fw.Install(reinterpret_cast<EFI_HANDLE>(0x1003), kSettingStoreProtocolGuid, &gSettings);
  if (!(present & 8)) fw.Install(reinterpret_cast<EFI_HANDLE>(0x1004), kServiceDispatchProtocolGuid, &gDispatcher);

  StoredRecord stored;
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: break;
    case 1: stored.bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 3000)); break;
    default: {
      Bytes record(kSetupDataSize);
      for (auto& b : record) b = in.ConsumeIntegral<uint8_t>();
      stored.bytes = record;
    }
  }
  if (stored.bytes && !stored.bytes->empty()) fw.variables.Put({u"Setup", kSetupVariableGuid, kSetupAttributes, *stored.bytes});
  else stored.bytes.reset();
  // A shorter record reads as extended with zeros.
  StoredRecord judged = stored;
  if (judged.readable()) judged.bytes->resize(kSetupDataSize, 0);

  const EFI_HII_HANDLE handle = RegisterMainPage(fw, in);
  if (handle == 0) return 0;

  size_t mark = fw.variables.SetLog().size();
  PlatformFactsInit(handle, 1);
  IdentityTagInit(handle, 1);
  PasswordPageInit(handle, 1);
  CheckSetupWrites(fw, mark, judged);
  for (STRING_REF token : {76, 78, 80}) CheckLine(fw, handle, token, 65);
  for (STRING_REF token : {1110, 1108}) CheckLine(fw, handle, token, 10);

  Bytes working(kSetupDataSize);
  for (auto& b : working) b = in.ConsumeIntegral<uint8_t>();
  const size_t steps = in.ConsumeIntegralInRange<size_t>(0, 16);
  for (size_t n = 0; n < steps && in.remaining_bytes() > 0; ++n) {
    if (auto now = fw.variables.Data(u"Setup", kSetupVariableGuid)) judged.bytes = now;
    if (judged.readable()) judged.bytes->resize(kSetupDataSize, 0);
    mark = fw.variables.SetLog().size();
    gHandedTexts.clear();
    if (in.ConsumeIntegralInRange(0, 3) == 0) {
      PasswordStateRefresh(nullptr, nullptr);
    } else {
      const UINT16 key = in.ConsumeIntegralInRange<UINT16>(33, 145);
      const size_t length = in.ConsumeBool() ? in.ConsumeIntegralInRange<size_t>(0, 40) : in.ConsumeIntegralInRange<size_t>(0, 600);
      std::vector<uint64_t> array((kDataArrayTextOffset + (length + 1) * sizeof(CHAR16) + 7) / 8);
      auto* arr = reinterpret_cast<EFI_IFR_DATA_ARRAY*>(array.data());
      arr->NvRamMap = working.data();
      auto* typed = reinterpret_cast<CHAR16*>(reinterpret_cast<uint8_t*>(arr) + kDataArrayTextOffset);
      for (size_t i = 0; i < length; ++i) {
        const CHAR16 c = in.ConsumeBool() ? CHAR16(in.ConsumeIntegralInRange<int>(0x20, 0x7E)) : in.ConsumeIntegral<CHAR16>();
        typed[i] = c == 0 ? u'?' : c;
      }
      typed[length] = 0;
      EFI_HII_CALLBACK_PACKET* packet = nullptr;
      EFI_STATUS status = EFI_SUCCESS;
      if (key <= 114) status = PasswordKeyCallback(nullptr, key, arr, &packet);
      else if (key == 115) status = MirrorOptionCallback(nullptr, key, arr, &packet);
      else if (key >= 144) status = IdentityTagCallback(nullptr, key, arr, &packet);
      FUZZ_CHECK(status == EFI_SUCCESS, "key %u returned 0x%llx", unsigned(key), static_cast<unsigned long long>(status));
      if (packet != nullptr) {
        FUZZ_CHECK(fw.pool.IsOutstanding(packet) && fw.pool.BlockSize(packet) == kAnswerPacketSize,
                   "key %u answered with something other than a 17-byte pool block", unsigned(key));
        fw.pool.Free(packet);
      }
    }
    for (const CHAR8* text : gHandedTexts)
      for (size_t i = 0; i < 32; ++i) FUZZ_CHECK(text[i] == 0, "byte %zu of a password text handed over was not wiped", i);
    CheckSetupWrites(fw, mark, judged);
  }
  FUZZ_CHECK(fw.OutstandingBlocks() == 0, "%zu pool blocks left", fw.OutstandingBlocks());
  gIn = nullptr;
  return 0;
}
