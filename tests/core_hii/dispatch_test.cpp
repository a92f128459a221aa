// Browser callbacks: the item-callback dispatcher, the key-range registry
// and the attachment of the key-range dispatcher to a form set.
#include <gtest/gtest.h>

#include "setup/dispatch.h"
#include "services/guids.h"
#include "test_firmware.h"
#include "test_packs.h"

namespace core_hii_test {
namespace {

// ---- Key ranges ---------------------------------------------------------

struct HandlerCall {
  // The template number of the handler that ran.
  int handler;
  EFI_FORM_CALLBACK_PROTOCOL* self;
  UINT16 key;
  EFI_IFR_DATA_ARRAY* data;
  // Kept only to compare the address with the caller's variable; it points to a local of the test.
  EFI_HII_CALLBACK_PACKET** packet;
};
// Handlers are plain function pointers without a context argument, so they report through this
// global. Tests clear it before they count calls.
std::vector<HandlerCall> gHandlerCalls;

// Each N gives a separate function, so a slot's callback address tells which registration it came
// from.
template <int N>
EFI_STATUS EFIAPI Handler(EFI_FORM_CALLBACK_PROTOCOL* This, UINT16 Key, EFI_IFR_DATA_ARRAY* Data,
                          EFI_HII_CALLBACK_PACKET** Packet) {
  gHandlerCalls.push_back({N, This, Key, Data, Packet});
  // Odd handlers fail and even ones succeed, so the tests can see whether a handler's status
  // reaches the caller.
  return N % 2 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// Returns 0 when no slot was found and -1 for a callback that is not one of the handlers listed
// here, so the two failures read differently in a test message.
int HandlerNumber(const KeyRangeSlot* slot) {
  if (slot == nullptr) return 0;
  if (slot->Callback == Handler<1>) return 1;
  if (slot->Callback == Handler<2>) return 2;
  if (slot->Callback == Handler<3>) return 3;
  if (slot->Callback == Handler<4>) return 4;
  if (slot->Callback == Handler<21>) return 21;
  return -1;
}

// The ranges of the system's pages, an overlap, an inverted range, filler
// up to 20 slots and a 21st registration.
KeyRangeRegistry FullRegistry() {
  KeyRangeRegistry r{};
  r.Add(Handler<1>, 1, 21);
  r.Add(Handler<2>, 10, 40);   // overlaps the first: loses 10..21
  r.Add(Handler<3>, 60, 50);   // FirstKey above LastKey
  // The filler loop after this takes its key from Count, so the last slot, index 19, answers key
  // 1019 and key 1020 finds nothing.
  r.Add(Handler<4>, 115, 115);
  while (r.Count < kKeyRangeSlots) r.Add(Handler<4>, 1000 + r.Count, 1000 + r.Count);
  r.Add(Handler<21>, 300, 310);  // the 21st
  return r;
}

TEST(KeyRangeRegistryTest, FirstMatchingRangeInRegistrationOrderWins) {
  const KeyRangeRegistry r = FullRegistry();
  EXPECT_EQ(r.Count, kKeyRangeSlots);
  struct Case {
    UINTN key;
    int handler;  // 0: none
  };
  // Key 10 lies in both 1..21 and 10..40 and goes to the earlier slot; 22 is the first key left to
  // the second range. Key 55 lies between the bounds of the inverted range, but it is not at or
  // above 60, so nothing matches.
  const Case cases[] = {
      {0, 0},    {1, 1},   {21, 1},  {10, 1}, {22, 2}, {40, 2}, {41, 0},
      {50, 0},   {55, 0},  {60, 0},  // inverted range never matches
      {115, 4},  {114, 0}, {200, 0}, {300, 0}, {305, 0}, {310, 0},  // the 21st was dropped
      {1019, 4}, {1020, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(HandlerNumber(r.Find(c.key)), c.handler) << "key " << c.key;
}

TEST(KeyRangeRegistryTest, SlotsKeepTheirOrderAndFields) {
  KeyRangeRegistry r{};
  r.Add(Handler<1>, 33, 114);
  r.Add(Handler<1>, 33, 114);  // a repeated registration takes another slot
  ASSERT_EQ(r.Count, 2u);
  EXPECT_EQ(r.Slots[1].FirstKey, 33u);
  EXPECT_EQ(r.Slots[1].LastKey, 114u);
  // Both slots hold the same values, so only the address can show that the earlier one was
  // returned.
  EXPECT_EQ(r.Find(50), &r.Slots[0]);
}

// The driver's registry lives for the whole program: the test runs on it
// emptied and gives back what earlier tests left there, so it does not
// depend on which tests ran before.
class KeyRangeDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved as a copy, because DriverKeyRanges returns a reference to the live registry, which the
    // next line empties.
    saved_ = DriverKeyRanges();
    DriverKeyRanges() = KeyRangeRegistry{};
  }
  void TearDown() override { DriverKeyRanges() = saved_; }
  KeyRangeRegistry saved_{};
};

TEST_F(KeyRangeDispatchTest, RunsTheDriversRegistryAndAlwaysSucceeds) {
  KeyRangeRegistry& registry = DriverKeyRanges();
  // The first two ranges share 60005..60010. Key 60007 is in that overlap and runs only the first
  // handler, while 60015 is past its end and runs the second.
  RegisterKeyRange(Handler<1>, 60000, 60010);  // Handler<1> fails; the browser still gets success
  RegisterKeyRange(Handler<2>, 60005, 60020);
  RegisterKeyRange(nullptr, 60030, 60030);     // a range without a callback takes its keys and does nothing

  gHandlerCalls.clear();
  EFI_FORM_CALLBACK_PROTOCOL self{};
  EFI_IFR_DATA_ARRAY data{};
  EFI_HII_CALLBACK_PACKET* packet = nullptr;
  EXPECT_EQ(KeyRangeDispatch(&self, 60007, &data, &packet), EFI_SUCCESS);
  ASSERT_EQ(gHandlerCalls.size(), 1u);
  EXPECT_EQ(gHandlerCalls[0].handler, 1);
  EXPECT_EQ(gHandlerCalls[0].self, &self);
  EXPECT_EQ(gHandlerCalls[0].key, 60007);
  EXPECT_EQ(gHandlerCalls[0].data, &data);
  // The handler must get the caller's own packet pointer address, since that is where it would put
  // an answer.
  EXPECT_EQ(gHandlerCalls[0].packet, &packet);

  EXPECT_EQ(KeyRangeDispatch(&self, 60015, &data, &packet), EFI_SUCCESS);
  EXPECT_EQ(gHandlerCalls.back().handler, 2);

  gHandlerCalls.clear();
  // These two keys run nothing for different reasons: 60021 lies in no range, while 60030 finds a
  // slot whose callback is null, which must not be called.
  EXPECT_EQ(KeyRangeDispatch(&self, 60021, &data, &packet), EFI_SUCCESS);
  EXPECT_EQ(KeyRangeDispatch(&self, 60030, &data, &packet), EFI_SUCCESS);
  EXPECT_TRUE(gHandlerCalls.empty());

  // Filled up, further registrations are dropped.
  while (registry.Count < kKeyRangeSlots)
    RegisterKeyRange(Handler<4>, 61000 + registry.Count, 61000 + registry.Count);
  // The registry is full here, so this range is lost without an error and key 62000 behaves like
  // any unregistered key.
  RegisterKeyRange(Handler<21>, 62000, 62000);
  EXPECT_EQ(registry.Count, kKeyRangeSlots);
  EXPECT_EQ(KeyRangeDispatch(&self, 62000, &data, &packet), EFI_SUCCESS);
  EXPECT_TRUE(gHandlerCalls.empty());
  // A full registry still serves its earlier slots: 60001 falls in the first range.
  EXPECT_EQ(KeyRangeDispatch(&self, 60001, &data, &packet), EFI_SUCCESS);
  EXPECT_EQ(gHandlerCalls.size(), 1u);
}

TEST_F(KeyRangeDispatchTest, ACallWithoutDataOrPacketReachesNoHandler) {
  RegisterKeyRange(Handler<2>, 60000, 60010);
  gHandlerCalls.clear();
  EFI_FORM_CALLBACK_PROTOCOL self{};
  EFI_IFR_DATA_ARRAY data{};
  EFI_HII_CALLBACK_PACKET* packet = nullptr;
  EXPECT_EQ(KeyRangeDispatch(&self, 60005, nullptr, &packet), EFI_SUCCESS);
  EXPECT_EQ(KeyRangeDispatch(&self, 60005, &data, nullptr), EFI_SUCCESS);
  EXPECT_EQ(KeyRangeDispatch(&self, 60005, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(gHandlerCalls.empty());
  EXPECT_EQ(packet, nullptr);
}

// ---- Item callbacks -----------------------------------------------------

struct ItemCall {
  EFI_HII_HANDLE handle;
  UINT16 form_class, sub_class, key;
  // The template number of the table entry's handler, which tells apart entries with equal class,
  // sub-class and key.
  int entry;
};
std::vector<ItemCall> gItemCalls;

// One function per N, as with the key-range handlers; the arguments are recorded as received.
template <int N>
VOID ItemHandler(EFI_HII_HANDLE Handle, UINT16 Class, UINT16 SubClass, UINT16 Key) {
  gItemCalls.push_back({Handle, Class, SubClass, Key, N});
}

TEST(ItemCallbackTest, TheBuiltInTableIsEmpty) {
  // A null callback ends the table, so a null first entry means there is nothing to run.
  EXPECT_EQ(ItemCallbackTable[0].Callback, nullptr);
}

TEST(ItemCallbackTest, EveryKeyOfEveryPageSucceedsWithTheEmptyTable) {
  for (UINTN i = 0; i < kSetupFormSetCount; ++i) {
    // Includes both ends of the 16-bit key range. No data array is passed either, so dispatch has
    // to cope with a null one.
    for (UINT16 key : {UINT16(0), UINT16(1), UINT16(115), UINT16(0xFFFF)}) {
      EFI_HII_CALLBACK_PACKET* packet = nullptr;
      EXPECT_EQ(ItemCallbackDispatch(&SetupFormSetInfo[i].FormCallback->Interface, key, nullptr, &packet),
                EFI_SUCCESS);
      EXPECT_EQ(packet, nullptr) << "no answer packet is produced";
    }
  }
}

TEST(ItemCallbackTest, AllMatchingEntriesRunForEveryRecordOfTheClass) {
  // An entry runs only when class, sub-class and key all match. The last entry would match too,
  // but it lies behind the null callback that ends the table.
  const ItemCallbackEntry table[] = {
      {1, 0, 7, ItemHandler<1>},
      {2, 0, 7, ItemHandler<2>},  // other class
      {1, 0, 8, ItemHandler<3>},  // other key
      {1, 1, 7, ItemHandler<4>},  // other sub-class
      {1, 0, 7, ItemHandler<5>},
      {0, 0, 0, nullptr},
      {1, 0, 7, ItemHandler<6>},  // after the end
  };
  FormCallbackRecord record{{nullptr, nullptr, ItemCallbackDispatch}, 1, 0};
  // The last value of each row is the form set's HII handle, which the handlers receive. Two rows
  // share class 1 and sub-class 0, so both must be served.
  const FormSetInfo infos[] = {
      {nullptr, nullptr, 1, 0, 0x11},
      {nullptr, nullptr, 2, 0, 0x22},
      {nullptr, nullptr, 1, 0, 0x33},
      {nullptr, nullptr, 1, 1, 0x44},  // other sub-class
  };
  gItemCalls.clear();
  DispatchItemCallbacks(record, 7, table, infos, 4);
  ASSERT_EQ(gItemCalls.size(), 4u);
  // The form sets are the outer loop and the table the inner one: entries 1 and 5 run for handle
  // 0x11, then both again for 0x33. The opposite nesting would give 1, 1, 5, 5.
  const int entries[] = {1, 5, 1, 5};
  const EFI_HII_HANDLE handles[] = {0x11, 0x11, 0x33, 0x33};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(gItemCalls[i].entry, entries[i]);
    EXPECT_EQ(gItemCalls[i].handle, handles[i]);
    EXPECT_EQ(gItemCalls[i].form_class, 1);
    EXPECT_EQ(gItemCalls[i].sub_class, 0);
    EXPECT_EQ(gItemCalls[i].key, 7);
  }
}

// ---- Attaching the key-range dispatcher ---------------------------------------

using AttachTest = FirmwareTest;

TEST_F(AttachTest, RepointsTheFormSetToTheKeyRangeInterface) {
  const EFI_HII_HANDLE handle = fw.RegisterPacks({FormPack(kSetupVariableGuid, 1, {0x1000}), EnglishGroup()});
  EXPECT_EQ(AttachKeyRangeDispatcher(handle), EFI_SUCCESS);

  const auto installed = fw.InstancesOf(kFormCallbackProtocolGuid);
  ASSERT_EQ(installed.size(), 1u);
  auto* interface = static_cast<EFI_FORM_CALLBACK_PROTOCOL*>(installed[0].interface);
  EXPECT_EQ(interface->Callback, KeyRangeDispatch);
  EXPECT_EQ(interface->NvRead, nullptr);
  EXPECT_EQ(interface->NvWrite, nullptr);
  // The form set must now name the handle on which the new interface was installed, or the browser
  // would go on calling the old one.
  EXPECT_EQ(fw.hii.HandleInfo(handle)->callback_handle, reinterpret_cast<UINT64>(installed[0].handle));

  ASSERT_EQ(fw.updates.size(), 1u);
  const UpdateFormCall& call = fw.updates[0];
  EXPECT_EQ(call.label, 0);
  EXPECT_FALSE(call.add_data);
  // Expected start of the update block: byte 0 is 1, bytes 1 to 8 hold the callback handle in
  // little-endian order, and bytes 9 to 13 are zero. The handle starts at an odd offset, so it is
  // written bytewise. Anything after these 14 bytes is not compared.
  Bytes header(14, 0);
  header[0] = 1;
  sim::WriteLe(header.data() + 1, 8, reinterpret_cast<UINT64>(installed[0].handle));
  EXPECT_EQ(Bytes(call.block.begin(), call.block.begin() + 14), header);
}

TEST_F(AttachTest, WithoutTheHiiProtocolNothingIsInstalled) {
  // The protocol has to be looked up before the interface is installed; in the other order a
  // failed call would leave an interface behind.
  fw.Remove(kHiiProtocolGuid);
  EXPECT_EQ(AttachKeyRangeDispatcher(1), EFI_NOT_FOUND);
  EXPECT_TRUE(fw.InstancesOf(kFormCallbackProtocolGuid).empty());
}

TEST_F(AttachTest, UpdateFormStatusIsReturned) {
  // The HII protocol is present here, so the error comes from the form update itself and has to be
  // passed on unchanged.
  EXPECT_EQ(AttachKeyRangeDispatcher(0x4444), EFI_INVALID_PARAMETER);  // no such handle
}

}  // namespace
}  // namespace core_hii_test
