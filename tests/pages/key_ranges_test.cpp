// Every key range of the main page reached as the browser reaches it, through
// the form set's re-pointed callback interface, with the browser's data
// array or its answer location missing: no handler runs, nothing crashes,
// and the browser gets success with no packet.
#include "page_test_support.h"
#include "sim/platform/setting_store.h"
#include "sim/platform/tag_store.h"

namespace {

using page_test::PageBoot;

// A key of each end of every range the pages register on the main page.
constexpr UINT16 kKeys[] = {1,   11,  21,  33,  34,  35,  36,  50,  114, 115, 128,
                            129, 130, 144, 145, 160, 208, 212, 216};

EFI_FORM_CALLBACK_PROTOCOL* MainCallback(PageBoot& b) {
  const auto set = b.Browser().FormSet(b.Handle(1));
  if (!set || set->callback_handle == 0) return nullptr;
  void* found = nullptr;
  const auto handle = reinterpret_cast<EFI_HANDLE>(uintptr_t(set->callback_handle));
  if (IsError(b.boot().protocols().HandleProtocol(handle, &kFormCallbackProtocolGuid, &found))) return nullptr;
  return static_cast<EFI_FORM_CALLBACK_PROTOCOL*>(found);
}

TEST(KeyRanges, ACallWithoutDataOrPacketRunsNoHandlerOnAnyRange) {
  PageBoot b;
  b.boot().SignalEventGroup(kPasswordStateEventGuid);  // registers the password range
  EFI_FORM_CALLBACK_PROTOCOL* callback = MainCallback(b);
  ASSERT_NE(callback, nullptr);

  // A data array whose working copy and typed text a handler could read.
  std::vector<uint8_t> working(page_test::kSetupSize, 0);
  std::vector<uint64_t> words(8, 0);
  auto* data = reinterpret_cast<EFI_IFR_DATA_ARRAY*>(words.data());
  data->NvRamMap = working.data();

  const size_t pool_before = b.boot().pool().Stats().outstanding_blocks;
  const size_t tag_calls = b.boot().Component<sim::TagStoreComponent>()->Calls().size();
  for (UINT16 key : kKeys) {
    SCOPED_TRACE(key);
    auto* const untouched = reinterpret_cast<EFI_HII_CALLBACK_PACKET*>(uintptr_t(0x5A5A));
    EFI_HII_CALLBACK_PACKET* packet = untouched;
    EXPECT_EQ(b.boot().CallDriver([&] { return callback->Callback(callback, key, nullptr, &packet); }), EFI_SUCCESS);
    EXPECT_EQ(packet, untouched);
    EXPECT_EQ(b.boot().CallDriver([&] { return callback->Callback(callback, key, data, nullptr); }), EFI_SUCCESS);
  }
  EXPECT_EQ(b.boot().pool().Stats().outstanding_blocks, pool_before);  // no packet was made
  EXPECT_EQ(b.boot().Component<sim::TagStoreComponent>()->Calls().size(), tag_calls);
  EXPECT_TRUE(b.boot().Faults().empty());

  // With both given the same interface answers, so the ranges were there.
  EXPECT_EQ(b.Browser().Callback(b.Handle(1), 144, u"NEW-TAG").letter, std::optional<char16_t>(u'V'));
}

}  // namespace
