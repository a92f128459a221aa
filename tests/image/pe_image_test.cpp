// The firmware image SetupDriver.efi must be a relocatable x86-64 boot-service
// driver that imports nothing. These tests check the built image with the
// checks of tools/pecheck, and check those checks on small hand-built images
// with one fault each.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../../tools/pecheck/pe_image.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low byte first, whatever the byte order of the host: 0x014C becomes 4C 01. The caller
// keeps At + 1 inside B, since the index is not checked.
void Put16(Bytes& B, size_t At, uint16_t V) {
  B[At] = uint8_t(V);
  B[At + 1] = uint8_t(V >> 8);
}
void Put32(Bytes& B, size_t At, uint32_t V) {
  Put16(B, At, uint16_t(V));
  Put16(B, At + 2, uint16_t(V >> 16));
}

// Layout of the hand-built image: headers, .text at RVA 0x1000 (file 0x200),
// .reloc at RVA 0x2000 (file 0x400) holding one block with one DIR64 entry
// and one padding entry.
constexpr size_t kPe = 0x40;
// The COFF header follows the four signature bytes and is itself 20 bytes long.
constexpr size_t kCoff = kPe + 4;
constexpr size_t kOptional = kCoff + 20;
// The PE32+ optional header has 112 fixed bytes, then 16 directories of 8 bytes each: 240 in all.
constexpr size_t kOptionalSize = 112 + 16 * 8;
// This comes to 0x148. Two section headers of 40 bytes end at 0x198, below the first section's
// data at 0x200.
constexpr size_t kSections = kOptional + kOptionalSize;
constexpr size_t kTextRaw = 0x200;
constexpr size_t kRelocRaw = 0x400;
// The block is an 8-byte header and two 2-byte entries. The truncation test uses this end as its
// limit.
constexpr size_t kRelocBlockEnd = kRelocRaw + 12;
constexpr size_t kFileSize = 0x600;

// File offset of a directory entry: the RVA stands here and the size four bytes further on.
size_t DirectoryAt(int Slot) { return kOptional + 112 + 8 * Slot; }

// The valid baseline, built from zeros. The fault tests each break a fresh copy of it, so it must
// pass all checks itself, or a case could fail for a reason other than its own.
Bytes GoodImage() {
  Bytes B(kFileSize, 0);
  B[0] = 'M';
  B[1] = 'Z';
  // The field at 0x3C tells a reader where the PE signature starts.
  Put32(B, 0x3C, kPe);
  std::memcpy(&B[kPe], "PE\0\0", 4);
  Put16(B, kCoff, pecheck::kMachineX64);
  Put16(B, kCoff + 2, 2);  // sections
  Put16(B, kCoff + 16, kOptionalSize);
  Put16(B, kCoff + 18, 0x0022);  // executable, large-address aware
  Put16(B, kOptional, pecheck::kMagicPe32Plus);
  Put32(B, kOptional + 16, 0x1000);  // entry point
  Put32(B, kOptional + 24, 0x40000000);
  Put16(B, kOptional + 68, pecheck::kSubsystemEfiBootServiceDriver);
  // The number of directories must agree with the room that kOptionalSize reserves for them.
  Put32(B, kOptional + 108, 16);
  Put32(B, DirectoryAt(pecheck::kDirBaseReloc), 0x2000);
  Put32(B, DirectoryAt(pecheck::kDirBaseReloc) + 4, 12);

  auto AddSection = [&](int Index, const char* Name, uint32_t Rva, uint32_t Raw, uint32_t Flags) {
    const size_t At = kSections + 40 * Index;
    // Copied without its terminator. The name field has 8 bytes, and the zeros already there pad a
    // shorter name.
    std::memcpy(&B[At], Name, std::strlen(Name));
    Put32(B, At + 8, 0x200);
    Put32(B, At + 12, Rva);
    Put32(B, At + 16, 0x200);
    Put32(B, At + 20, Raw);
    Put32(B, At + 36, Flags);
  };
  // Only .text carries the execute flag 0x20000000. The entry point checks rest on that: 0x1000 is
  // accepted, while 0x2004 lies in .reloc and is refused.
  AddSection(0, ".text", 0x1000, kTextRaw, 0x60000020);
  AddSection(1, ".reloc", 0x2000, kRelocRaw, 0x42000040);

  Put32(B, kRelocRaw, 0x1000);  // page
  Put32(B, kRelocRaw + 4, 12);  // block size
  // The top four bits are the type, 10 for DIR64, and the low twelve the offset in the page, so
  // this entry relocates the address at RVA 0x1010.
  Put16(B, kRelocRaw + 8, 0xA000 | 0x010);
  // Type 0 is padding, which brings the block to 12 bytes, a multiple of four.
  Put16(B, kRelocRaw + 10, 0x0000);
  return B;
}

// An import descriptor in .text at RVA 0x1100 naming "foo.dll" at RVA 0x1180.
void AddImportOfFoo(Bytes& B, int Slot, uint32_t NameField) {
  Put32(B, DirectoryAt(Slot), 0x1100);
  Put32(B, DirectoryAt(Slot) + 4, 40);
  // NameField is where the descriptor keeps the RVA of the DLL name: 12 in an import descriptor, 4
  // in a delay-import one. RVA 0x1100 is file offset 0x300.
  Put32(B, kTextRaw + 0x100 + NameField, 0x1180);
  std::memcpy(&B[kTextRaw + 0x180], "foo.dll", 8);
}

// Looks for a part of the text in any one failure, so a fault may cause further failures without
// upsetting its case.
bool Mentions(const std::vector<std::string>& Failures, const std::string& Text) {
  for (const std::string& F : Failures)
    if (F.find(Text) != std::string::npos) return true;
  return false;
}

std::string Join(const std::vector<std::string>& Failures) {
  std::string All;
  for (const std::string& F : Failures) All += F + "; ";
  return All;
}

TEST(PeCheck, HandBuiltDriverPasses) {
  std::string Error;
  const auto Image = pecheck::ParsePe(GoodImage(), &Error);
  ASSERT_TRUE(Image) << Error;
  EXPECT_TRUE(pecheck::CheckEfiDriver(*Image).empty()) << Join(pecheck::CheckEfiDriver(*Image));
  EXPECT_EQ(Image->RelocationCount, 1u);  // the padding entry is not counted
}

// Serves two tests: in one the broken image still parses and CheckEfiDriver must object, in the
// other ParsePe itself must refuse it.
struct FaultCase {
  const char* Name;
  std::function<void(Bytes&)> Break;
  const char* Expected;  // part of the failure message
};

TEST(PeCheck, EachFaultIsReported) {
  // Some values are chosen by bit or by limit. Characteristics 0x0020 lacks the executable bit 2,
  // and 0x0023 adds the stripped bit 1. With 5 directories the slots run from 0 to 4, so the base
  // relocations in slot 5 no longer count although their bytes are still there. A block size of 16
  // exceeds the directory's 12, and 4 is less than the block's own header.
  const FaultCase Cases[] = {
      {"i386 machine", [](Bytes& B) { Put16(B, kCoff, 0x014C); }, "not x86-64"},
      {"EFI application", [](Bytes& B) { Put16(B, kOptional + 68, 10); }, "subsystem 10"},
      {"runtime driver", [](Bytes& B) { Put16(B, kOptional + 68, 12); }, "subsystem 12"},
      {"not executable", [](Bytes& B) { Put16(B, kCoff + 18, 0x0020); }, "executable image"},
      {"import of a DLL", [](Bytes& B) { AddImportOfFoo(B, pecheck::kDirImport, 12); }, "depends on foo.dll"},
      {"import directory size only", [](Bytes& B) { Put32(B, DirectoryAt(pecheck::kDirImport) + 4, 20); },
       "import directory not empty"},
      {"delay import of a DLL", [](Bytes& B) { AddImportOfFoo(B, pecheck::kDirDelayImport, 4); },
       "depends on foo.dll"},
      {"bound imports", [](Bytes& B) { Put32(B, DirectoryAt(pecheck::kDirBoundImport), 0x300); },
       "bound-import"},
      {"import descriptors outside the file", [](Bytes& B) { Put32(B, DirectoryAt(pecheck::kDirImport), 0x9000); },
       "descriptors outside the file"},
      {"relocations stripped", [](Bytes& B) { Put16(B, kCoff + 18, 0x0023); }, "relocations stripped"},
      {"no relocation directory", [](Bytes& B) { Put32(B, DirectoryAt(pecheck::kDirBaseReloc), 0); },
       "no base-relocation directory"},
      {"relocation directory of size 0", [](Bytes& B) { Put32(B, DirectoryAt(pecheck::kDirBaseReloc) + 4, 0); },
       "no base-relocation directory"},
      {"only 5 data directories", [](Bytes& B) { Put32(B, kOptional + 108, 5); }, "no base-relocation directory"},
      {"relocation block longer than the directory", [](Bytes& B) { Put32(B, kRelocRaw + 4, 16); }, "malformed"},
      {"relocation block shorter than its header", [](Bytes& B) { Put32(B, kRelocRaw + 4, 4); }, "malformed"},
      {"relocation directory outside the file", [](Bytes& B) { Put32(B, DirectoryAt(pecheck::kDirBaseReloc), 0x7000); },
       "malformed"},
      {"relocation block of padding only", [](Bytes& B) { Put16(B, kRelocRaw + 8, 0); }, "holds no relocation"},
      {"no entry point", [](Bytes& B) { Put32(B, kOptional + 16, 0); }, "no entry point"},
      {"entry point in data", [](Bytes& B) { Put32(B, kOptional + 16, 0x2004); }, "not in an executable section"},
      {"entry point past the sections", [](Bytes& B) { Put32(B, kOptional + 16, 0x8000); },
       "not in an executable section"},
  };
  for (const FaultCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Bytes B = GoodImage();
    Case.Break(B);
    std::string Error;
    const auto Image = pecheck::ParsePe(B, &Error);
    // These faults break the rules for a driver, not the file format, so parsing has to succeed
    // first.
    ASSERT_TRUE(Image) << Error;
    const auto Failures = pecheck::CheckEfiDriver(*Image);
    EXPECT_TRUE(Mentions(Failures, Case.Expected)) << Join(Failures);
  }
}

TEST(PeCheck, NonPeFilesAreRejectedWithAReason) {
  // The sizes just miss or far exceed a limit: 96 is below the 112 fixed bytes, 17 directories
  // need 248 bytes where the header has 240, and 200 section headers need 8000 bytes in a file of
  // 1536. The PE offset 0xFFFFFFF0 is near the 32-bit limit, where adding 24 in 32 bits would wrap
  // round to 8.
  const FaultCase Cases[] = {
      {"ELF file", [](Bytes& B) { std::memcpy(&B[0], "\x7F" "ELF", 4); }, "no MZ header"},
      {"PE signature missing", [](Bytes& B) { B[kPe + 1] = 'X'; }, "no PE signature"},
      {"PE offset past the end", [](Bytes& B) { Put32(B, 0x3C, 0xFFFFFFF0); }, "no PE signature"},
      {"PE32 rather than PE32+", [](Bytes& B) { Put16(B, kOptional, 0x10B); }, "not PE32+"},
      {"optional header too short", [](Bytes& B) { Put16(B, kCoff + 16, 96); }, "too short"},
      {"directories past the optional header", [](Bytes& B) { Put32(B, kOptional + 108, 17); }, "data directories"},
      {"section table past the end", [](Bytes& B) { Put16(B, kCoff + 2, 200); }, "section table"},
  };
  for (const FaultCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Bytes B = GoodImage();
    Case.Break(B);
    std::string Error;
    EXPECT_FALSE(pecheck::ParsePe(B, &Error));
    EXPECT_NE(Error.find(Case.Expected), std::string::npos) << Error;
  }
}

// Every prefix of a valid image is read without running past its end, and
// none that lacks the relocation block passes.
TEST(PeCheck, TruncatedImagesNeverPass) {
  const Bytes Full = GoodImage();
  // The longest prefix is one byte short of the whole relocation block. From kRelocBlockEnd on,
  // just zero filler is missing, so those lengths are not tried.
  for (size_t Length = 0; Length < kRelocBlockEnd; ++Length) {
    // A vector of exactly this length, so that a read past the prefix also leaves the vector's
    // elements.
    const Bytes Prefix(Full.begin(), Full.begin() + Length);
    std::string Error;
    const auto Image = pecheck::ParsePe(Prefix, &Error);
    // A refusal by ParsePe is as good an answer as a failed check.
    if (Image) EXPECT_FALSE(pecheck::CheckEfiDriver(*Image).empty()) << "length " << Length;
  }
}

TEST(SetupDriverImage, IsASelfContainedRelocatableBootServiceDriver) {
#ifndef SETUP_EFI_IMAGE_PATH
  GTEST_SKIP() << "the build makes no firmware image (SETUP_BUILD_IMAGE is OFF)";
#else
  // Binary mode, since a text-mode stream may translate line ends on some hosts and shift the
  // offsets.
  std::ifstream In(SETUP_EFI_IMAGE_PATH, std::ios::binary);
  ASSERT_TRUE(In) << "cannot read " << SETUP_EFI_IMAGE_PATH;
  const Bytes Data{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  std::string Error;
  const auto Image = pecheck::ParsePe(Data, &Error);
  ASSERT_TRUE(Image) << Error;
  const auto Failures = pecheck::CheckEfiDriver(*Image);
  EXPECT_TRUE(Failures.empty()) << Join(Failures);
#endif
}

}  // namespace
