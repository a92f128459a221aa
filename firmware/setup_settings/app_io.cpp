#include "firmware/setup_settings/app_io.h"

#include "firmware/setup_settings/firmware_forms.h"

namespace setup_settings {

// ---------------------------------------------------------------------------
// The command line
// ---------------------------------------------------------------------------

Words SplitCommandLine(const VOID* Options, UINTN Size, settings::Arena& A) {
  Words W{};
  const auto* Bytes = static_cast<const UINT8*>(Options);
  const UINTN Units = Bytes == nullptr ? 0 : Size / 2;
  auto At = [&](UINTN I) { return CHAR16(Bytes[2 * I] | (Bytes[2 * I + 1] << 8)); };
  UINTN I = 0;
  for (;;) {
    while (I < Units && (At(I) == u' ' || At(I) == u'\t')) ++I;
    if (I == Units || At(I) == 0) break;
    if (W.Count == kMostWords) {
      W.TooMany = kTrue;
      break;
    }
    CHAR16* Word = A.NewArray<CHAR16>(Units - I + 1);
    if (Word == nullptr) break;
    UINTN Length = 0;
    BOOLEAN Quoted = kFalse;
    for (; I < Units && At(I) != 0; ++I) {
      const CHAR16 C = At(I);
      if (C == u'"') Quoted = !Quoted;
      else if (!Quoted && (C == u' ' || C == u'\t')) break;
      else Word[Length++] = C;
    }
    W.Word[W.Count++] = Word;
  }
  return W;
}

BOOLEAN IsWord(const CHAR16* Word, const char* Text) {
  UINTN I = 0;
  for (; Text[I] != 0; ++I)
    if (Word[I] != CHAR16(UINT8(Text[I]))) return kFalse;
  return Word[I] == 0;
}

// ---------------------------------------------------------------------------
// The console
// ---------------------------------------------------------------------------

VOID Console::Write(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* To, const char* Text, UINTN Length) {
  if (To == nullptr) return;
  CHAR16 Wide[128];
  UINTN Used = 0;
  auto Flush = [&] {
    Wide[Used] = 0;
    (void)To->OutputString(To, Wide);  // a console that cannot show a text has nowhere to say so
    Used = 0;
  };
  for (UINTN I = 0; I < Length;) {
    // UTF-8 to UCS-2 (the core's texts, and a file's, are checked UTF-8);
    // a character past the basic plane shows as U+FFFD.
    UINT32 C = UINT8(Text[I++]);
    const UINTN Extra = C >= 0xF0 ? 3 : C >= 0xE0 ? 2 : C >= 0xC0 ? 1 : 0;
    C &= Extra == 3 ? 0x07 : Extra == 2 ? 0x0F : Extra == 1 ? 0x1F : 0xFF;
    for (UINTN K = 0; K < Extra && I < Length; ++K, ++I) C = (C << 6) | (UINT8(Text[I]) & 0x3F);
    if (C > 0xFFFF || (C >= 0x80 && Extra == 0)) C = 0xFFFD;
    if (C == u'\n') Wide[Used++] = u'\r';
    Wide[Used++] = CHAR16(C);
    if (Used >= 120) Flush();
  }
  if (Used) Flush();
}

VOID Console::Out(const char* Text, UINTN Length) {
  Write(static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(St->ConOut), Text, Length);
}

VOID Console::Err(const char* Text, UINTN Length) {
  Write(static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(St->StdErr ? St->StdErr : St->ConOut), Text, Length);
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

EFI_STATUS Volume::OpenRoot(EFI_FILE_PROTOCOL** Root) {
  if (Device == nullptr) return EFI_NOT_FOUND;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Fs = nullptr;
  const EFI_STATUS Status =
      Bs->HandleProtocol(Device, &kSimpleFileSystemProtocolGuid, reinterpret_cast<VOID**>(&Fs));
  if (IsError(Status)) return Status;
  return Fs->OpenVolume(Fs, Root);
}

EFI_STATUS Volume::InfoOf(EFI_FILE_PROTOCOL* File, EFI_FILE_INFO* Info) {
  // The fixed part and a name of up to 255 characters.
  alignas(8) UINT8 Room[sizeof(EFI_FILE_INFO) + 2 * 256];
  UINTN Size = sizeof Room;
  const EFI_STATUS Status = File->GetInfo(File, &kFileInfoGuid, &Size, Room);
  if (IsError(Status)) return Status;
  if (Size < sizeof(EFI_FILE_INFO)) return EFI_COMPROMISED_DATA;
  __builtin_memcpy(Info, Room, sizeof *Info);
  return EFI_SUCCESS;
}

EFI_STATUS Volume::Read(const CHAR16* Path, UINTN Limit, settings::Arena& A, const UINT8** Bytes, UINTN* Size,
                        const char** Why) {
  *Bytes = nullptr;
  *Size = 0;
  EFI_FILE_PROTOCOL* Root = nullptr;
  EFI_STATUS Status = OpenRoot(&Root);
  if (IsError(Status)) {
    *Why = "the volume the application was loaded from cannot be opened";
    return Status;
  }
  EFI_FILE_PROTOCOL* File = nullptr;
  Status = Root->Open(Root, &File, Path, EFI_FILE_MODE_READ, 0);
  (void)Root->Close(Root);  // the file stays open on its own
  if (IsError(Status)) {
    *Why = Status == EFI_NOT_FOUND ? "no such file" : "cannot be opened";
    return Status;
  }
  EFI_FILE_INFO Info{};
  Status = InfoOf(File, &Info);
  if (IsError(Status)) {
    *Why = "cannot be read (no file information)";
  } else if (Info.Attribute & EFI_FILE_DIRECTORY) {
    *Why = "is a directory (a settings file is a file)";
    Status = EFI_ACCESS_DENIED;
  } else if (Info.FileSize > Limit) {
    *Why = "is too large for a settings file";
    *Size = UINTN(Info.FileSize);
    Status = EFI_BAD_BUFFER_SIZE;
  } else {
    // One byte more than the file should hold: a file that grew since its
    // size was read shows.
    UINT8* Buffer = A.NewArray<UINT8>(UINTN(Info.FileSize) + 1);
    UINTN Got = UINTN(Info.FileSize) + 1;
    if (Buffer == nullptr) {
      *Why = "does not fit in memory";
      Status = EFI_OUT_OF_RESOURCES;
    } else if (IsError(Status = File->Read(File, &Got, Buffer))) {
      *Why = "cannot be read";
    } else if (Got != Info.FileSize) {
      *Why = "changed its size while it was read";
      Status = EFI_COMPROMISED_DATA;
    } else {
      *Bytes = Buffer;
      *Size = Got;
    }
  }
  (void)File->Close(File);  // opened for reading only: nothing to lose
  return Status;
}

EFI_STATUS Volume::Write(const CHAR16* Path, const UINT8* Data, UINTN Size, const char** Why) {
  EFI_FILE_PROTOCOL* Root = nullptr;
  EFI_STATUS Status = OpenRoot(&Root);
  if (IsError(Status)) {
    *Why = "the volume the application was loaded from cannot be opened";
    return Status;
  }
  EFI_FILE_PROTOCOL* File = nullptr;
  if (!IsError(Root->Open(Root, &File, Path, EFI_FILE_MODE_READ, 0))) {
    (void)File->Close(File);  // opened for reading only
    (void)Root->Close(Root);
    *Why = "exists already: an export writes a new file and never over another";
    return EFI_ACCESS_DENIED;
  }
  Status = Root->Open(Root, &File, Path, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  (void)Root->Close(Root);
  if (IsError(Status)) {
    *Why = "cannot be created";
    return Status;
  }
  UINTN Written = Size;
  Status = File->Write(File, &Written, Data);
  if (!IsError(Status) && Written != Size) Status = EFI_VOLUME_FULL;
  if (!IsError(Status)) Status = File->Flush(File);
  if (IsError(Status)) {
    // The file is this call's own: what it holds is not the export.
    *Why = File->Delete(File) == EFI_SUCCESS ? "could not be written whole (the part written was removed)"
                                               : "could not be written whole (the part written may remain)";
    return Status;
  }
  Status = File->Close(File);
  if (IsError(Status)) *Why = "could not be closed: it may not hold the whole export";
  return Status;
}

VOID AddStatus(EFI_STATUS Status, settings::TextBuilder& Out) {
  struct Name {
    EFI_STATUS Status;
    const char* Text;
  };
  static constexpr Name kNames[] = {
      {EFI_SUCCESS, "SUCCESS"},
      {EFI_LOAD_ERROR, "LOAD_ERROR"},
      {EFI_INVALID_PARAMETER, "INVALID_PARAMETER"},
      {EFI_UNSUPPORTED, "UNSUPPORTED"},
      {EFI_BAD_BUFFER_SIZE, "BAD_BUFFER_SIZE"},
      {EFI_BUFFER_TOO_SMALL, "BUFFER_TOO_SMALL"},
      {EFI_DEVICE_ERROR, "DEVICE_ERROR"},
      {EFI_WRITE_PROTECTED, "WRITE_PROTECTED"},
      {EFI_OUT_OF_RESOURCES, "OUT_OF_RESOURCES"},
      {EFI_VOLUME_CORRUPTED, "VOLUME_CORRUPTED"},
      {EFI_VOLUME_FULL, "VOLUME_FULL"},
      {EFI_NO_MEDIA, "NO_MEDIA"},
      {EFI_NOT_FOUND, "NOT_FOUND"},
      {EFI_ACCESS_DENIED, "ACCESS_DENIED"},
      {EFI_ABORTED, "ABORTED"},
      {EFI_SECURITY_VIOLATION, "SECURITY_VIOLATION"},
      {EFI_COMPROMISED_DATA, "COMPROMISED_DATA"},
  };
  for (const Name& N : kNames)
    if (N.Status == Status) {
      Out.Add(N.Text);
      return;
    }
  Out.Add("0x").AddHex(Status, 16);
}

}  // namespace setup_settings
