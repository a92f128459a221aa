// SetupSettings.efi: the settings files of docs/SETTINGS.md on real
// firmware. An application, started from the shell or by another image
// with its command line in LoadOptions:
//
//   SetupSettings.efi export [--lang CODE] FILE      every stored setting of the registered form sets
//   SetupSettings.efi import [--dry-run] [--force] FILE
//
// It reads the registered form sets from the HII companion's database
// (its image interface, firmware/shared/hii/image_protocol.h) and their
// variables through the runtime variable services, and runs the settings
// core (settings/) that setupsim runs: the same writer, the same reader,
// the same checks, the same messages. FILE is a path on the volume the
// application was loaded from. An import saves as the browser's F10 does:
// the values go into the working copy of each variable, and each changed
// variable is written whole, as stored at that moment with the changed
// bytes on top (firmware_forms.h).
//
// Statuses: SUCCESS; INVALID_PARAMETER for a wrong command line; ABORTED
// for a file refused (every fault listed, nothing applied); NOT_FOUND for
// a missing file, database or form set; ACCESS_DENIED for an export onto
// an existing file or an import of a directory; BAD_BUFFER_SIZE for a file
// past the size a settings file may have; else the firmware's status of
// the read, write or save that failed.
#include "firmware/setup_settings/app_io.h"
#include "firmware/setup_settings/firmware_forms.h"
#include "firmware/shared/hii/image_protocol.h"
#include "services/guids.h"
#include "settings/document.h"
#include "settings/import_check.h"
#include "settings/import_report.h"
#include "settings/text_format.h"

namespace setup_settings {

namespace {

constexpr char kProgram[] = "SetupSettings";
// As setupsim: a machine's export is some tens of KiB.
constexpr UINTN kLargestSettingsFile = 4u << 20;
constexpr UINTN kMostSaved = 8;

struct Command {
  BOOLEAN Export;
  BOOLEAN DryRun;
  BOOLEAN Force;
  const CHAR16* Language;  // null: the pages' language
  const CHAR16* File;
};

struct App {
  EFI_HANDLE Image;
  EFI_SYSTEM_TABLE* St;
  EFI_BOOT_SERVICES* Bs;
  EFI_RUNTIME_SERVICES* Rt;
  Console* Io;
  settings::Arena* A;
  const char* FileName;  // the file as messages name it (UTF-8)
};

VOID* PoolBlock(VOID* Context, UINTN Size) {
  VOID* Block = nullptr;
  auto* Bs = static_cast<EFI_BOOT_SERVICES*>(Context);
  return IsError(Bs->AllocatePool(EfiLoaderData, Size, &Block)) ? nullptr : Block;
}

VOID PoolRelease(VOID* Context, VOID* Block) {
  (void)static_cast<EFI_BOOT_SERVICES*>(Context)->FreePool(Block);  // only the pool's blocks come here
}

// "SetupSettings: <message>" on the standard error; returns Status.
EFI_STATUS Fail(App& P, EFI_STATUS Status, const settings::TextBuilder& Message) {
  settings::TextBuilder Line(*P.A);
  Line.Add(kProgram).Add(": ").Add(Message.Text(), Message.Length()).Add('\n');
  P.Io->Err(Line);
  return Status;
}

EFI_STATUS Fail(App& P, EFI_STATUS Status, const char* Message) {
  settings::TextBuilder Line(*P.A);
  return Fail(P, Status, Line.Add(Message));
}

constexpr char kUsage[] =
    "usage: SetupSettings.efi export [--lang CODE] FILE\n"
    "       SetupSettings.efi import [--dry-run] [--force] FILE\n"
    "FILE is a path on the volume this application was loaded from (\\SETTINGS.TXT).\n";

EFI_STATUS Usage(App& P, const char* Why) {
  settings::TextBuilder Line(*P.A);
  Line.Add(kProgram).Add(": ").Add(Why).Add('\n').Add(kUsage);
  P.Io->Err(Line);
  return EFI_INVALID_PARAMETER;
}

BOOLEAN IsLanguageCode(const CHAR16* Word) {
  for (UINTN I = 0; I < 3; ++I)
    if (Word[I] < u'a' || Word[I] > u'z') return kFalse;
  return Word[3] == 0;
}

// The words after the program's name (the shell passes it first; an image
// that starts this one may leave it out).
EFI_STATUS ParseCommand(App& P, const Words& W, Command* C) {
  *C = Command{};
  if (W.TooMany) return Usage(P, "too many words on the command line");
  UINTN I = 0;
  if (W.Count > 0 && !IsWord(W.Word[0], "export") && !IsWord(W.Word[0], "import")) ++I;
  if (I == W.Count) return Usage(P, "give a command: export or import");
  C->Export = IsWord(W.Word[I], "export");
  if (!C->Export && !IsWord(W.Word[I], "import")) return Usage(P, "the commands are export and import");
  for (++I; I < W.Count; ++I) {
    const CHAR16* Word = W.Word[I];
    if (C->Export && IsWord(Word, "--lang")) {
      if (++I == W.Count || !IsLanguageCode(W.Word[I]))
        return Usage(P, "--lang takes a three-letter language code (eng, fra)");
      C->Language = W.Word[I];
    } else if (!C->Export && IsWord(Word, "--dry-run")) {
      C->DryRun = kTrue;
    } else if (!C->Export && IsWord(Word, "--force")) {
      C->Force = kTrue;
    } else if (Word[0] == u'-' && Word[1] != 0) {
      return Usage(P, "unknown option");
    } else if (C->File != nullptr) {
      return Usage(P, "give one file");
    } else {
      C->File = Word;
    }
  }
  if (C->File == nullptr) return Usage(P, "give the settings file");
  for (const CHAR16* Ch = C->File; *Ch; ++Ch)
    if (*Ch == u':')
      return Usage(P, "FILE is a path on this application's own volume; volume names (fs0:) are the shell's");
  return EFI_SUCCESS;
}

// The form sets and their variables, from the HII companion's database.
EFI_STATUS LoadForms(App& P, FirmwareForms* Forms) {
  HII_DATABASE_IMAGE_PROTOCOL* Images = nullptr;
  EFI_STATUS Status = P.Bs->LocateProtocol(&kHiiDatabaseImageProtocolGuid, nullptr, reinterpret_cast<VOID**>(&Images));
  if (IsError(Status))
    return Fail(P, EFI_NOT_FOUND,
                "no HII companion database here (its image interface E1598B22-6B28-46A2-A2CF-447676435C43 is not "
                "installed): load HiiCompanion.efi and the setup driver first");
  VOID* Image = nullptr;
  UINTN Size = 0;
  Status = Images->WriteImage(Images, &Image, &Size);
  settings::TextBuilder Why(*P.A);
  if (IsError(Status)) {
    AddStatus(Status, Why.Add("the HII database cannot hand out its content ("));
    return Fail(P, Status, Why.Add(')'));
  }
  // The views point into the image: a copy in the arena lives as long.
  UINT8* Copy = P.A->NewArray<UINT8>(Size ? Size : 1);
  if (Copy != nullptr) __builtin_memcpy(Copy, Image, Size);
  (void)P.Bs->FreePool(Image);  // the database's block, handed to this caller
  if (Copy == nullptr) return Fail(P, EFI_OUT_OF_RESOURCES, "out of memory while reading the HII database");
  Status = ReadForms(Copy, Size, P.Rt, *P.A, Forms);
  if (Status == EFI_NOT_FOUND) return Fail(P, Status, "the HII database holds no form set: is the setup driver loaded?");
  if (Status == EFI_COMPROMISED_DATA) return Fail(P, Status, "the HII database's content is malformed");
  if (Status == EFI_OUT_OF_RESOURCES) return Fail(P, Status, "out of memory while reading the form sets");
  if (IsError(Status)) {
    AddStatus(Status, Why.Add("a variable of the form sets cannot be read ("));
    return Fail(P, Status, Why.Add(')'));
  }
  return EFI_SUCCESS;
}


EFI_STATUS Export(App& P, const Command& C) {
  FirmwareForms Forms;
  EFI_STATUS Status = LoadForms(P, &Forms);
  if (IsError(Status)) return Status;
  const CHAR16* Language = C.Language ? C.Language : Forms.PageLanguage;
  BOOLEAN Known = kFalse;
  for (UINTN S = 0; S < Forms.SetCount && !Known; ++S)
    Known = Forms.Texts.HasLanguage(Forms.Texts.Context, S, Language);
  if (!Known) {
    settings::TextBuilder Why(*P.A);
    return Fail(P, EFI_NOT_FOUND, Why.Add("no form set has texts in \"").AddUcs2(Language, 3).Add('"'));
  }
  settings::Document Doc;
  if (!settings::BuildDocument(Forms.Sets, Forms.SetCount, Forms.Texts, Language, *P.A, &Doc))
    return Fail(P, EFI_OUT_OF_RESOURCES, "out of memory while reading the form sets");
  // The export's bytes, gathered in the arena and written at once.
  settings::TextBuilder Text(*P.A);
  const settings::Sink Into{&Text, [](VOID* Context, const char* Bytes, UINTN Length) -> BOOLEAN {
                              auto& T = *static_cast<settings::TextBuilder*>(Context);
                              T.Add(Bytes, Length);
                              return !T.Owner().Failed();
                            }};
  if (!settings::WriteText(Doc, "SetupSettings.efi export", Into, *P.A))
    return Fail(P, EFI_OUT_OF_RESOURCES, "out of memory while writing the settings");

  Volume Files(P.Bs, nullptr);
  EFI_LOADED_IMAGE_PROTOCOL* Self = nullptr;
  if (!IsError(P.Bs->HandleProtocol(P.Image, &kLoadedImageProtocolGuid, reinterpret_cast<VOID**>(&Self))))
    Files = Volume(P.Bs, Self->DeviceHandle);
  const char* Why = "";
  Status = Files.Write(C.File, reinterpret_cast<const UINT8*>(Text.Text()), Text.Length(), &Why);
  settings::TextBuilder Line(*P.A);
  if (IsError(Status)) {
    Line.Add(P.FileName).Add(": ").Add(Why).Add(" (");
    AddStatus(Status, Line);
    return Fail(P, Status, Line.Add(')'));
  }
  Line.Add(P.FileName).Add(": ");
  settings::AddCount(Doc.SettingCount, "setting", "settings", Line);
  Line.Add(" of ");
  settings::AddCount(Doc.FormSetCount, "form set", "form sets", Line);
  Line.Add(" exported (").Add(Doc.FingerprintText).Add(", language ").AddUcs2(Doc.Language, 3);
  Line.Add(", ").AddNumber(Text.Length()).Add(" bytes)\n");
  P.Io->Out(Line);
  return EFI_SUCCESS;
}

BOOLEAN LooksLikeJson(const UINT8* Bytes, UINTN Size) {
  UINTN I = Size >= 3 && Bytes[0] == 0xEF && Bytes[1] == 0xBB && Bytes[2] == 0xBF ? 3 : 0;
  while (I < Size && (Bytes[I] == ' ' || Bytes[I] == '\t' || Bytes[I] == '\r' || Bytes[I] == '\n')) ++I;
  return I < Size && Bytes[I] == '{';
}

EFI_STATUS Import(App& P, const Command& C) {
  settings::Arena& A = *P.A;
  Volume Files(P.Bs, nullptr);
  EFI_LOADED_IMAGE_PROTOCOL* Self = nullptr;
  if (!IsError(P.Bs->HandleProtocol(P.Image, &kLoadedImageProtocolGuid, reinterpret_cast<VOID**>(&Self))))
    Files = Volume(P.Bs, Self->DeviceHandle);
  const UINT8* Bytes = nullptr;
  UINTN Size = 0;
  const char* Why = "";
  EFI_STATUS Status = Files.Read(C.File, kLargestSettingsFile, A, &Bytes, &Size, &Why);
  settings::TextBuilder Line(A);
  if (IsError(Status)) {
    Line.Add(P.FileName).Add(": ").Add(Why);
    if (Status == EFI_BAD_BUFFER_SIZE)
      Line.Add(": ").AddNumber(Size).Add(" bytes; a settings file has at most ").AddNumber(kLargestSettingsFile);
    AddStatus(Status, Line.Add(" ("));
    return Fail(P, Status, Line.Add(')'));
  }

  // The file is read whole before the forms are: a file that cannot be
  // read right is refused as it is.
  settings::SettingsFile File{};
  settings::Problems Faults;
  const char* Text = reinterpret_cast<const char*>(Bytes);
  if (settings::CheckTextFile(Text, Size, A, &Faults) && LooksLikeJson(Bytes, Size)) {
    Line.Add(P.FileName).Add(": the JSON form is setupsim's; this application reads the text form (");
    return Fail(P, EFI_UNSUPPORTED, Line.Add("setupsim settings export without --json writes it)"));
  }
  if (Faults.Count == 0 && !settings::ParseText(Text, Size, A, &File, &Faults))
    return Fail(P, EFI_OUT_OF_RESOURCES, "out of memory while reading the file");
  if (Faults.Count != 0) {
    settings::AddProblemLines(File, P.FileName, Faults, Line);
    P.Io->Err(Line);
    Line.Clear();
    settings::AddRefusal(P.FileName, Faults.Count, Line);
    return Fail(P, EFI_ABORTED, Line);
  }

  FirmwareForms Forms;
  Status = LoadForms(P, &Forms);
  if (IsError(Status)) return Status;
  settings::ImportPlan Plan;
  if (!settings::CheckImport(Forms.Sets, Forms.SetCount, Forms.Texts, File, settings::ImportOptions{C.Force}, A,
                             &Plan))
    return Fail(P, EFI_OUT_OF_RESOURCES, "out of memory while checking the file");
  if (Plan.Errors.Count != 0) {
    settings::AddProblemLines(File, P.FileName, Plan.Errors, Line);
    P.Io->Err(Line);
    Line.Clear();
    settings::AddRefusal(P.FileName, Plan.Errors.Count, Line);
    return Fail(P, EFI_ABORTED, Line);
  }
  if (Plan.Changes.Count == 0 || C.DryRun) {
    settings::AddImportReport(File, P.FileName, Plan, C.DryRun, Line);
    P.Io->Out(Line);
    return EFI_SUCCESS;
  }

  // As the browser: the values go into its working copies, and F10 saves.
  settings::ApplyChanges(Plan);
  SavedVariable Saved[kMostSaved];
  const UINTN Count = SaveChanged(Forms, P.Rt, A, Saved, kMostSaved, &Status);
  if (IsError(Status)) {
    // What was saved before the write that failed (the last one tried).
    for (UINTN I = 0; I + 1 < Count; ++I) {
      settings::AddSavedLine(Saved[I].Copy->Name, Saved[I].Copy->Guid, Saved[I].Size, Line);
      Line.Add('\n');
    }
    P.Io->Out(Line);
    Line.Clear();
    if (Count == 0) return Fail(P, Status, "more variables changed than this application can save");
    const VariableCopy& Failed = *Saved[Count - 1].Copy;
    UINTN Length = 0;
    while (Failed.Name[Length]) ++Length;
    Line.Add('"').AddUcs2(Failed.Name, Length).Add("\" could not be saved (");
    AddStatus(Status, Line);
    return Fail(P, Status, Line.Add(Count == 1 ? "); nothing was applied" : "); the variables above were saved"));
  }
  settings::AddImportReport(File, P.FileName, Plan, kFalse, Line);
  for (UINTN I = 0; I < Count; ++I) {
    settings::AddSavedLine(Saved[I].Copy->Name, Saved[I].Copy->Guid, Saved[I].Size, Line);
    Line.Add('\n');
  }
  P.Io->Out(Line);
  return EFI_SUCCESS;
}

}  // namespace

}  // namespace setup_settings

extern "C" EFI_STATUS EFIAPI SetupSettingsMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  using namespace setup_settings;
  EFI_BOOT_SERVICES* Bs = SystemTable->BootServices;
  Console Io(SystemTable);
  settings::Arena A(settings::Memory{Bs, PoolBlock, PoolRelease});
  App P{ImageHandle, SystemTable, Bs, SystemTable->RuntimeServices, &Io, &A, ""};

  EFI_LOADED_IMAGE_PROTOCOL* Self = nullptr;
  Words W{};
  if (!IsError(Bs->HandleProtocol(ImageHandle, &kLoadedImageProtocolGuid, reinterpret_cast<VOID**>(&Self))))
    W = SplitCommandLine(Self->LoadOptions, Self->LoadOptionsSize, A);
  Command C;
  EFI_STATUS Status = ParseCommand(P, W, &C);
  if (IsError(Status)) return Status;
  settings::TextBuilder Name(A);
  UINTN Length = 0;
  while (C.File[Length]) ++Length;
  Name.AddUcs2(C.File, Length);
  P.FileName = A.CopyText(Name.Text(), Name.Length());
  return C.Export ? Export(P, C) : Import(P, C);
}
