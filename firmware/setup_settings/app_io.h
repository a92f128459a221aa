// SetupSettings.efi's dealings with the firmware beyond the HII database
// and the variables: its command line, its messages on the console and
// the files of the volume it was loaded from.
#pragma once

#include "firmware/shared/efi_application.h"
#include "settings/memory.h"

namespace setup_settings {

// The words of a command line as the shell hands it over (LoadOptions:
// UCS-2, the program's own name first, words apart by blanks, a word in
// double quotes may hold blanks). At most kMostWords; each terminated.
inline constexpr UINTN kMostWords = 16;
struct Words {
  const CHAR16* Word[kMostWords];
  UINTN Count;
  BOOLEAN TooMany;
};
Words SplitCommandLine(const VOID* Options, UINTN Size, settings::Arena& A);
BOOLEAN IsWord(const CHAR16* Word, const char* Text);

// Messages: UTF-8 text on the console as UCS-2, each line feed as CR LF.
class Console {
 public:
  explicit Console(EFI_SYSTEM_TABLE* St) : St(St) {}
  VOID Out(const char* Text, UINTN Length);  // the console output
  VOID Err(const char* Text, UINTN Length);  // the standard error, else the console output
  VOID Out(const settings::TextBuilder& T) { Out(T.Text(), T.Length()); }
  VOID Err(const settings::TextBuilder& T) { Err(T.Text(), T.Length()); }

 private:
  VOID Write(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* To, const char* Text, UINTN Length);
  EFI_SYSTEM_TABLE* St;
};

// The files of one volume, by paths from its root ("\SETTINGS.TXT").
class Volume {
 public:
  Volume(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Device) : Bs(Bs), Device(Device) {}

  // A whole regular file of at most Limit bytes, into the arena. NOT_FOUND,
  // ACCESS_DENIED (a directory), BAD_BUFFER_SIZE (larger than Limit, with
  // its size in *Size), OUT_OF_RESOURCES, or the file protocol's status;
  // *Why says it in words.
  EFI_STATUS Read(const CHAR16* Path, UINTN Limit, settings::Arena& A, const UINT8** Bytes, UINTN* Size,
                  const char** Why);
  // A new file holding Data; ACCESS_DENIED where the path names a file or
  // directory already (nothing is written over). Every write is checked;
  // a file this call created and could not fill is deleted again.
  EFI_STATUS Write(const CHAR16* Path, const UINT8* Data, UINTN Size, const char** Why);

 private:
  EFI_STATUS OpenRoot(EFI_FILE_PROTOCOL** Root);
  EFI_STATUS InfoOf(EFI_FILE_PROTOCOL* File, EFI_FILE_INFO* Info);

  EFI_BOOT_SERVICES* Bs;
  EFI_HANDLE Device;
};

// The status's name ("NOT_FOUND"), or its number in hexadecimal.
VOID AddStatus(EFI_STATUS Status, settings::TextBuilder& Out);

}  // namespace setup_settings
