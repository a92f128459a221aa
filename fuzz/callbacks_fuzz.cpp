// Browser callbacks through the driver's dispatchers: any key, text typed
// of any length, any working copy of the record, in sequences of up to
// eight calls, in a boot where the driver has started (started_boot.h) and
// its form sets are registered.
//
// Each call goes through the form set's current callback handle, as the
// browser's does: the main page's reaches the key-range dispatcher, every
// other page's the item dispatcher. The working copy and the data array are
// allocations of exactly their size, so the sanitizer sees any read past the
// 1956 bytes or past the typed text's terminator.
//
// Checked beyond "no crash": an answer packet is a pool block of at least
// the 17 bytes of an answer; every callback returns success; no byte of the
// stored record or of the working copy that the driver does not own changes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <memory>
#include <vector>

#include "checks.h"
#include "services/guids.h"
#include "setup/setup_data.h"
#include "reliability/setup_ownership.h"
#include "sim/hii/hii_database.h"
#include "started_boot.h"

namespace {

std::vector<uint8_t> StoredSetup(sim::Boot& boot) {
  return boot.variables().Data(u"Setup", kSetupVariableGuid).value_or(std::vector<uint8_t>{});
}

EFI_FORM_CALLBACK_PROTOCOL* CallbackOf(sim::Boot& boot, EFI_HII_HANDLE handle) {
  void* found = boot.protocols().Find(kHiiProtocolGuid);
  auto* db = found ? sim::HiiDatabase::FromProtocol(static_cast<EFI_HII_PROTOCOL*>(found)) : nullptr;
  if (db == nullptr) return nullptr;
  const auto info = db->HandleInfo(handle);
  if (!info || info->callback_handle == 0) return nullptr;
  void* callback = nullptr;
  const auto callback_handle = reinterpret_cast<EFI_HANDLE>(uintptr_t(info->callback_handle));
  if (IsError(boot.protocols().HandleProtocol(callback_handle, &kFormCallbackProtocolGuid, &callback)))
    return nullptr;
  return static_cast<EFI_FORM_CALLBACK_PROTOCOL*>(callback);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::Boot& boot = fuzz::StartedBoot();
  const auto& sets = fuzz::RegisteredFormSets();
  if (sets.empty()) return 0;
  FuzzedDataProvider in(data, size);

  // The working copy, shared by the calls of one input as the browser's is.
  auto working = std::make_unique<uint8_t[]>(kSetupDataSize);
  const std::vector<uint8_t> stored = StoredSetup(boot);
  const bool from_store = in.ConsumeBool() && stored.size() == kSetupDataSize;
  for (size_t i = 0; i < kSetupDataSize; ++i) working[i] = from_store ? stored[i] : in.ConsumeIntegral<uint8_t>();

  const size_t calls = in.ConsumeIntegralInRange<size_t>(1, 8);
  for (size_t n = 0; n < calls && in.remaining_bytes() > 0; ++n) {
    const fuzz::FormSetHandle& set = sets[in.ConsumeIntegralInRange<size_t>(0, sets.size() - 1)];
    // Keys near the ranges the pages register, and any key.
    const UINT16 key = in.ConsumeBool() ? in.ConsumeIntegralInRange<UINT16>(0, 260) : in.ConsumeIntegral<UINT16>();
    const size_t length = in.ConsumeBool() ? in.ConsumeIntegralInRange<size_t>(0, 40)
                                           : in.ConsumeIntegralInRange<size_t>(0, 2000);
    std::vector<CHAR16> text;
    for (size_t i = 0; i < length; ++i) {
      const CHAR16 c = in.ConsumeBool() ? CHAR16(in.ConsumeIntegralInRange<int>(0x20, 0x7E)) : in.ConsumeIntegral<CHAR16>();
      text.push_back(c == 0 ? u'?' : c);
    }

    // The data array: the working-copy pointer, then the typed text at 16.
    const size_t array_size = kDataArrayTextOffset + (text.size() + 1) * sizeof(CHAR16);
    auto array_bytes = std::make_unique<uint64_t[]>((array_size + 7) / 8);
    auto* array = reinterpret_cast<EFI_IFR_DATA_ARRAY*>(array_bytes.get());
    array->NvRamMap = working.get();
    array->EntryCount = 1;
    array->Reserved = 0;
    auto* typed = reinterpret_cast<CHAR16*>(reinterpret_cast<uint8_t*>(array) + kDataArrayTextOffset);
    if (!text.empty()) std::memcpy(typed, text.data(), text.size() * sizeof(CHAR16));
    typed[text.size()] = 0;

    EFI_FORM_CALLBACK_PROTOCOL* callback = CallbackOf(boot, set.handle);
    if (callback == nullptr || callback->Callback == nullptr) continue;

    const std::vector<uint8_t> working_before(working.get(), working.get() + kSetupDataSize);
    const std::vector<uint8_t> stored_before = StoredSetup(boot);
    EFI_HII_CALLBACK_PACKET* packet = nullptr;
    const EFI_STATUS status = boot.CallDriver([&] { return callback->Callback(callback, key, array, &packet); });
    boot.RunWhenDriverReturned();  // as the browser does: a signal after a password change, ...
    FUZZ_CHECK(status == EFI_SUCCESS, "class %u key %u returned 0x%llx", unsigned(set.form_class), unsigned(key),
               static_cast<unsigned long long>(status));
    if (packet != nullptr) {
      FUZZ_CHECK(boot.pool().IsOutstanding(packet), "class %u key %u answered with a packet not from the pool",
                 unsigned(set.form_class), unsigned(key));
      FUZZ_CHECK(boot.pool().BlockSize(packet) >= kAnswerPacketSize, "an answer packet of %zu bytes",
                 boot.pool().BlockSize(packet));
      boot.pool().Free(packet);
    }

    const std::vector<uint8_t> working_after(working.get(), working.get() + kSetupDataSize);
    const auto working_problems = reliability::RecordChangeProblems(working_before, working_after, std::nullopt, 1);
    FUZZ_CHECK(working_problems.empty(), "class %u key %u: working copy %s", unsigned(set.form_class),
               unsigned(key), working_problems.front().c_str());
    const std::vector<uint8_t> stored_after = StoredSetup(boot);
    if (stored_after != stored_before && stored_before.size() == kSetupDataSize) {
      const auto problems = reliability::RecordChangeProblems(stored_before, stored_after, std::nullopt, 1);
      FUZZ_CHECK(problems.empty(), "class %u key %u: \"Setup\" %s", unsigned(set.form_class), unsigned(key),
                 problems.front().c_str());
    }
  }
  return 0;
}
