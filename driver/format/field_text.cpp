#include "format/field_text.h"

#include "format/format_form.h"
#include "format/status_names.h"

template <class C>
UINTN GuidFieldText(C* Out, UINTN Limit, const VOID* Guid, BOOLEAN Upper) {
  // Read byte by byte: the GUID may lie at any alignment.
  const UINT8* B = static_cast<const UINT8*>(Guid);
  const UINT64 Data1 = UINT64(B[0]) | UINT64(B[1]) << 8 | UINT64(B[2]) << 16 | UINT64(B[3]) << 24;
  const UINT64 Data2 = UINT64(B[4]) | UINT64(B[5]) << 8;
  const UINT64 Data3 = UINT64(B[6]) | UINT64(B[7]) << 8;
  const UINTN Count = FormatForm<C>::Bounded(
      Out, Limit, FormatForm<C>::kGuidFormat, Data1, Data2, Data3, UINT64(B[8]), UINT64(B[9]),
      UINT64(B[10]), UINT64(B[11]), UINT64(B[12]), UINT64(B[13]), UINT64(B[14]), UINT64(B[15]));
  if (Upper) FormatForm<C>::ToUpper(Out);  // the field is terminated; nothing after it changes
  return Count;
}

template <class C>
UINTN StatusFieldText(C* Out, UINTN Limit, UINT64 Status) {
  UINT64 FallbackValue = 0;
  const CHAR8* Name = StatusName(Status, &FallbackValue);
  if (Name != nullptr) return FormatForm<C>::Bounded(Out, Limit, FormatForm<C>::kNameFormat, Name);
  return FormatForm<C>::Bounded(Out, Limit, FormatForm<C>::kFallbackFormat,
                                StatusNameTable.Fallback, FallbackValue);
}

template UINTN GuidFieldText<CHAR8>(CHAR8*, UINTN, const VOID*, BOOLEAN);
template UINTN GuidFieldText<CHAR16>(CHAR16*, UINTN, const VOID*, BOOLEAN);
template UINTN StatusFieldText<CHAR8>(CHAR8*, UINTN, UINT64);
template UINTN StatusFieldText<CHAR16>(CHAR16*, UINTN, UINT64);
