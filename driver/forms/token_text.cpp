/*
 * Fetches a token's text into the caller's buffer and keeps it terminated, on success and on
 * failure.
 */
#include "forms/token_text.h"

#include "format/memory_helpers.h"

EFI_STATUS ReadTokenText(EFI_HII_PROTOCOL* Hii, EFI_HII_HANDLE HiiHandle, STRING_REF Token,
                         BOOLEAN Raw, CHAR16* Buffer, UINTN Room) {
  // Room 64 gives 33 characters: 32 offered to GetString and one held for the terminator.
  const UINTN Characters = Room / sizeof(CHAR16) + 1;
  ZeroBytes(Buffer, Characters * sizeof(CHAR16));
  UINTN Length = Room;
  const EFI_STATUS Status = Hii->GetString(Hii, HiiHandle, Token, Raw, nullptr, &Length, Buffer);
  if (IsError(Status)) {
    ZeroBytes(Buffer, Characters * sizeof(CHAR16));
    return Status;
  }
  Buffer[Characters - 1] = 0;
  return Status;
}
