// Browser callbacks. Every form set's callback record dispatches over the
// build-time ItemCallbackTable (empty in this system); the main form set is
// re-pointed to the key-range interface, whose dispatcher runs the first
// KeyRangeRegistry entry whose range holds the question's key.
#pragma once

#include "setup/form_sets.h"

// ---------------------------------------------------------------------------
// Item callbacks
// ---------------------------------------------------------------------------

using ItemCallback = VOID (*)(EFI_HII_HANDLE HiiHandle, UINT16 Class, UINT16 SubClass, UINT16 Key);

struct ItemCallbackEntry {
  UINT16 Class;
  UINT16 SubClass;
  UINT16 Key;
  ItemCallback Callback;  // null ends the table
};

extern const ItemCallbackEntry ItemCallbackTable[];

// The Callback of every FormCallbackRecord; This is the record. Calls, for
// each SetupFormSetInfo record of This's Class and SubClass, every table
// entry of that Class, SubClass and KeyValue with the record's HiiHandle.
// Data and Packet are not used; returns success.
EFI_STATUS EFIAPI ItemCallbackDispatch(EFI_FORM_CALLBACK_PROTOCOL* This, UINT16 KeyValue,
                                       EFI_IFR_DATA_ARRAY* Data, EFI_HII_CALLBACK_PACKET** Packet);

// The walk of ItemCallbackDispatch over any table and records.
VOID DispatchItemCallbacks(const FormCallbackRecord& Record, UINT16 KeyValue,
                           const ItemCallbackEntry* Table, const FormSetInfo* Infos, UINTN Count);

// ---------------------------------------------------------------------------
// Key ranges
// ---------------------------------------------------------------------------

using KeyRangeCallback = EFI_STATUS(EFIAPI*)(EFI_FORM_CALLBACK_PROTOCOL* This, UINT16 KeyValue,
                                             EFI_IFR_DATA_ARRAY* Data,
                                             EFI_HII_CALLBACK_PACKET** Packet);

inline constexpr UINTN kKeyRangeSlots = 20;

struct KeyRangeSlot {
  KeyRangeCallback Callback;
  UINTN LastKey;
  UINTN FirstKey;
};

// Slots are filled in registration order and never removed; once all 20
// are used, further registrations are dropped.
struct KeyRangeRegistry {
  KeyRangeSlot Slots[kKeyRangeSlots];
  UINTN Count;

  VOID Add(KeyRangeCallback Callback, UINTN FirstKey, UINTN LastKey);
  // The first slot with FirstKey <= KeyValue <= LastKey, or null.
  const KeyRangeSlot* Find(UINTN KeyValue) const;
};

// The driver's registry, for the whole boot.
KeyRangeRegistry& DriverKeyRanges();

// Adds a range to the driver's registry; no effect when it is full.
VOID RegisterKeyRange(KeyRangeCallback Callback, UINTN FirstKey, UINTN LastKey);

// Runs the callback of the first matching range with the same arguments;
// returns success whatever it returns, and also when no range matches. A
// call with a null Data or a null Packet runs no callback: it is answered
// as a key that no range holds (success, no packet).
EFI_STATUS EFIAPI KeyRangeDispatch(EFI_FORM_CALLBACK_PROTOCOL* This, UINT16 KeyValue,
                                   EFI_IFR_DATA_ARRAY* Data, EFI_HII_CALLBACK_PACKET** Packet);

// Installs the key-range interface on a new handle and re-points the form
// set HiiHandle to it. The locate failure, else the UpdateForm status.
EFI_STATUS AttachKeyRangeDispatcher(EFI_HII_HANDLE HiiHandle);
