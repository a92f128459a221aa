// pecheck FILE: prints the PE32+ header facts of a firmware image and exits
// with 0 only if it is a self-contained, relocatable x86-64 boot-service
// driver (see pe_image.h); 1 if a check fails, 2 if the file cannot be read
// or is no PE32+ image.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "pe_image.h"

namespace {

// Only words the printed line; the verdict comes from CheckEfiDriver, so a new case here accepts
// no new machine. A 0x014C image prints "i386" and still fails.
const char* MachineName(uint16_t Machine) {
  switch (Machine) {
    case 0x8664: return "x86-64";
    case 0x014C: return "i386";
    case 0xAA64: return "arm64";
    default: return "other";
  }
}

// Labels for display as well: subsystem 12 is named here, yet it fails in both modes, which accept
// only 11 or, with --application, 10.
const char* SubsystemName(uint16_t Subsystem) {
  switch (Subsystem) {
    case 10: return "EFI application";
    case 11: return "EFI boot service driver";
    case 12: return "EFI runtime driver";
    case 13: return "EFI ROM";
    default: return "not EFI";
  }
}

}  // namespace

int main(int argc, char** argv) {
  // --application: the image is an EFI application (subsystem 10).
  const bool Application = argc == 3 && std::string(argv[1]) == "--application";
  // Shifting both makes argv[1] the file in either form: with the flag, argc goes from 3 to 2. A
  // lone "--application" has argc 2 already, so it is taken as the file name.
  if (Application) ++argv, --argc;
  if (argc != 2) {
    std::fprintf(stderr, "usage: pecheck [--application] FILE\n");
    return 2;
  }
  std::ifstream In(argv[1], std::ios::binary);
  if (!In) {
    std::fprintf(stderr, "pecheck: cannot read %s\n", argv[1]);
    return 2;
  }
  // Stream-buffer iterators copy every byte, where formatted extraction would skip whitespace. An
  // empty file gives an empty vector, which ParsePe turns down with "no MZ header", so the status
  // is 2.
  const std::vector<uint8_t> Data{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  std::string Error;
  const auto Image = pecheck::ParsePe(Data, &Error);
  if (!Image) {
    std::fprintf(stderr, "pecheck: %s: %s\n", argv[1], Error.c_str());
    return 2;
  }

  // Points into Image->Sections, so it holds only while Image lives unchanged; null when no
  // section covers the entry point.
  const pecheck::Section* Entry = pecheck::SectionOf(*Image, Image->EntryPoint);
  std::printf("file: %s\n", argv[1]);
  std::printf("magic: 0x%X\n", Image->Magic);
  std::printf("machine: 0x%X (%s)\n", Image->Machine, MachineName(Image->Machine));
  std::printf("subsystem: %u (%s)\n", Image->Subsystem, SubsystemName(Image->Subsystem));
  std::printf("import table: rva 0x%X size 0x%X\n", Image->Imports.Rva, Image->Imports.Size);
  std::printf("delay imports: rva 0x%X size 0x%X\n", Image->DelayImports.Rva, Image->DelayImports.Size);
  std::printf("bound imports: rva 0x%X size 0x%X\n", Image->BoundImports.Rva, Image->BoundImports.Size);
  for (const std::string& Dll : Image->ImportedDlls) std::printf("imported dll: %s\n", Dll.c_str());
  // The same presence test as in CheckEfiDriver. The count covers what was walked before a
  // malformed block stopped the walk, so it can be nonzero although the check below fails.
  if (Image->BaseRelocations.Rva != 0 && Image->BaseRelocations.Size != 0)
    std::printf("base relocations: present, rva 0x%X size 0x%X, %u relocations\n",
                Image->BaseRelocations.Rva, Image->BaseRelocations.Size, Image->RelocationCount);
  else
    std::printf("base relocations: absent\n");
  std::printf("entry point: rva 0x%X (%s)\n", Image->EntryPoint, Entry ? Entry->Name.c_str() : "no section");
  std::printf("image base: 0x%llX\n", static_cast<unsigned long long>(Image->ImageBase));

  // Judged after the facts are printed, so a failing image still shows its whole header summary.
  const std::vector<std::string> Failures = pecheck::CheckEfiDriver(
      *Image, Application ? pecheck::kSubsystemEfiApplication : pecheck::kSubsystemEfiBootServiceDriver);
  for (const std::string& F : Failures) std::printf("FAIL: %s\n", F.c_str());
  if (Application)
    std::printf("%s\n", Failures.empty() ? "OK: self-contained relocatable EFI application" : "NOT A VALID APPLICATION IMAGE");
  else
    std::printf("%s\n", Failures.empty() ? "OK: self-contained relocatable EFI boot service driver" : "NOT A VALID DRIVER IMAGE");
  return Failures.empty() ? 0 : 1;
}
