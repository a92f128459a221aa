#include "setup/dispatch.h"

#include "forms/opcodes.h"
#include "services/services.h"

// Built-in item callbacks: none in this system, only the closing entry.
constexpr ItemCallbackEntry ItemCallbackTable[] = {
    {0, 0, 0, nullptr},
};

namespace {

constinit KeyRangeRegistry gKeyRanges{};

constinit EFI_FORM_CALLBACK_PROTOCOL gKeyRangeInterface{nullptr, nullptr, KeyRangeDispatch};

}  // namespace

EFI_STATUS EFIAPI ItemCallbackDispatch(EFI_FORM_CALLBACK_PROTOCOL* This, UINT16 KeyValue,
                                       EFI_IFR_DATA_ARRAY* Data, EFI_HII_CALLBACK_PACKET** Packet) {
  const auto& Record = *reinterpret_cast<const FormCallbackRecord*>(This);
  DispatchItemCallbacks(Record, KeyValue, ItemCallbackTable, SetupFormSetInfo, kSetupFormSetCount);
  return EFI_SUCCESS;
}

VOID DispatchItemCallbacks(const FormCallbackRecord& Record, UINT16 KeyValue,
                           const ItemCallbackEntry* Table, const FormSetInfo* Infos, UINTN Count) {
  for (UINTN i = 0; i < Count; ++i) {
    const FormSetInfo& Info = Infos[i];
    if (Info.Class != Record.Class || Info.SubClass != Record.SubClass) continue;
    for (const ItemCallbackEntry* Entry = Table; Entry->Callback != nullptr; ++Entry) {
      if (Entry->Class == Record.Class && Entry->SubClass == Record.SubClass && Entry->Key == KeyValue)
        Entry->Callback(Info.HiiHandle, Record.Class, Record.SubClass, KeyValue);
    }
  }
}

VOID KeyRangeRegistry::Add(KeyRangeCallback Callback, UINTN FirstKey, UINTN LastKey) {
  if (Count >= kKeyRangeSlots) return;
  Slots[Count] = KeyRangeSlot{Callback, LastKey, FirstKey};
  ++Count;
}

const KeyRangeSlot* KeyRangeRegistry::Find(UINTN KeyValue) const {
  for (UINTN i = 0; i < Count; ++i)
    if (Slots[i].FirstKey <= KeyValue && KeyValue <= Slots[i].LastKey) return &Slots[i];
  return nullptr;
}

KeyRangeRegistry& DriverKeyRanges() { return gKeyRanges; }

VOID RegisterKeyRange(KeyRangeCallback Callback, UINTN FirstKey, UINTN LastKey) {
  gKeyRanges.Add(Callback, FirstKey, LastKey);
}

EFI_STATUS EFIAPI KeyRangeDispatch(EFI_FORM_CALLBACK_PROTOCOL* This, UINT16 KeyValue,
                                   EFI_IFR_DATA_ARRAY* Data, EFI_HII_CALLBACK_PACKET** Packet) {
  // The handlers read the browser's data array and answer through Packet;
  // checked once here for every range: a call without either runs none and
  // is answered as one that no range holds, with no packet.
  if (Data == nullptr || Packet == nullptr) return EFI_SUCCESS;
  const KeyRangeSlot* Slot = gKeyRanges.Find(KeyValue);
  if (Slot != nullptr && Slot->Callback != nullptr)
    (void)Slot->Callback(This, KeyValue, Data, Packet);  // the outcome travels in the answer packet
  return EFI_SUCCESS;
}

EFI_STATUS AttachKeyRangeDispatcher(EFI_HII_HANDLE HiiHandle) {
  VOID* Interface = nullptr;
  const EFI_STATUS Status = LocateProtocol(EFI_HII_PROTOCOL::Guid, &Interface);
  if (IsError(Status)) return Status;
  auto* Hii = static_cast<EFI_HII_PROTOCOL*>(Interface);
  EFI_HANDLE CallbackHandle = nullptr;
  (void)InstallProtocol(&CallbackHandle, EFI_FORM_CALLBACK_PROTOCOL::Guid, &gKeyRangeInterface);  // not examined
  return RepointFormCallback(CallbackHandle, HiiHandle, Hii);
}
