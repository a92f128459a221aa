// Reads the headers of a PE32+ file and judges whether it is a loadable
// x86-64 UEFI boot-service driver that needs nothing from outside: no import
// of any kind and a base-relocation directory the loader can apply.
// Header-only so that pecheck and the image tests share it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pecheck {

constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr uint16_t kSubsystemEfiApplication = 10;
constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;

constexpr uint16_t kFileRelocsStripped = 0x0001;
constexpr uint16_t kFileExecutableImage = 0x0002;
constexpr uint32_t kSectionCode = 0x00000020;
constexpr uint32_t kSectionExecute = 0x20000000;

// Data directory slots.
constexpr int kDirImport = 1;
constexpr int kDirBaseReloc = 5;
constexpr int kDirBoundImport = 11;
constexpr int kDirDelayImport = 13;

struct Directory {
  uint32_t Rva = 0;
  uint32_t Size = 0;
  bool Empty() const { return Rva == 0 && Size == 0; }
};

struct Section {
  std::string Name;
  uint32_t VirtualAddress = 0;
  uint32_t VirtualSize = 0;
  uint32_t RawOffset = 0;
  uint32_t RawSize = 0;
  uint32_t Characteristics = 0;
};

struct PeImage {
  uint16_t Machine = 0;
  uint16_t FileCharacteristics = 0;
  uint16_t Magic = 0;
  uint16_t Subsystem = 0;
  uint32_t EntryPoint = 0;
  uint64_t ImageBase = 0;
  uint32_t DirectoryCount = 0;  // NumberOfRvaAndSizes
  Directory Imports, BaseRelocations, BoundImports, DelayImports;
  std::vector<Section> Sections;
  // Names of the DLLs that the import and delay-import directories name.
  std::vector<std::string> ImportedDlls;
  // Base relocations: entries other than the padding type, and whether the
  // blocks fill the directory exactly and lie inside the file.
  uint32_t RelocationCount = 0;
  bool RelocationBlocksValid = false;
};

namespace detail {

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> Data) : Data_(Data) {}
  bool Has(uint64_t Offset, uint64_t Length) const {
    return Offset <= Data_.size() && Length <= Data_.size() - Offset;
  }
  uint16_t U16(uint64_t Offset) const { return uint16_t(Data_[Offset] | (Data_[Offset + 1] << 8)); }
  uint32_t U32(uint64_t Offset) const { return uint32_t(U16(Offset)) | (uint32_t(U16(Offset + 2)) << 16); }
  uint64_t U64(uint64_t Offset) const { return uint64_t(U32(Offset)) | (uint64_t(U32(Offset + 4)) << 32); }
  uint8_t U8(uint64_t Offset) const { return Data_[Offset]; }
  size_t Size() const { return Data_.size(); }

 private:
  std::span<const uint8_t> Data_;
};

// File offset of an RVA whose Length bytes lie in one section's raw data.
inline std::optional<uint64_t> RvaToOffset(const PeImage& Image, const Reader& File, uint32_t Rva,
                                           uint32_t Length) {
  for (const Section& S : Image.Sections) {
    const uint64_t Start = S.VirtualAddress;
    if (Rva < Start || uint64_t(Rva) + Length > Start + S.RawSize) continue;
    const uint64_t Offset = uint64_t(S.RawOffset) + (Rva - Start);
    if (File.Has(Offset, Length)) return Offset;
  }
  return std::nullopt;
}

inline std::string NameAt(const PeImage& Image, const Reader& File, uint32_t Rva) {
  std::string Name;
  for (uint32_t I = 0; I < 256; ++I) {
    const auto Offset = RvaToOffset(Image, File, Rva + I, 1);
    if (!Offset) return Name.empty() ? "<name outside the file>" : Name;
    const char C = char(File.U8(*Offset));
    if (C == 0) return Name;
    Name += C;
  }
  return Name;
}

// Import descriptors are 20 bytes with the name RVA at 12, delay-import
// descriptors 32 bytes with the name RVA at 4; an all-zero name ends both.
inline void CollectDlls(PeImage& Image, const Reader& File, const Directory& Dir,
                        uint32_t DescriptorSize, uint32_t NameField) {
  if (Dir.Rva == 0) return;
  for (uint32_t Index = 0; Index < 4096; ++Index) {
    const auto Offset = RvaToOffset(Image, File, Dir.Rva + Index * DescriptorSize, DescriptorSize);
    if (!Offset) {
      if (Index == 0) Image.ImportedDlls.push_back("<descriptors outside the file>");
      return;
    }
    const uint32_t NameRva = File.U32(*Offset + NameField);
    if (NameRva == 0) return;
    Image.ImportedDlls.push_back(NameAt(Image, File, NameRva));
  }
}

inline void WalkRelocations(PeImage& Image, const Reader& File) {
  const Directory& Dir = Image.BaseRelocations;
  if (Dir.Rva == 0 || Dir.Size == 0) return;
  const auto Base = RvaToOffset(Image, File, Dir.Rva, Dir.Size);
  if (!Base) return;
  uint32_t Position = 0;
  while (Position < Dir.Size) {
    if (Dir.Size - Position < 8) return;
    const uint32_t BlockSize = File.U32(*Base + Position + 4);
    if (BlockSize < 8 || BlockSize % 2 != 0 || BlockSize > Dir.Size - Position) return;
    for (uint32_t Entry = 8; Entry < BlockSize; Entry += 2) {
      const uint16_t Value = File.U16(*Base + Position + Entry);
      if ((Value >> 12) != 0) ++Image.RelocationCount;  // type 0 only pads a block
    }
    Position += BlockSize;
  }
  Image.RelocationBlocksValid = true;
}

}  // namespace detail

// Reads the headers, the section table and the directories the checks
// need. A file that is not a PE image or whose headers run past its end
// gives nullopt and the reason in *Error.
inline std::optional<PeImage> ParsePe(std::span<const uint8_t> Data, std::string* Error) {
  const detail::Reader File(Data);
  auto Fail = [&](const char* Why) -> std::optional<PeImage> {
    if (Error) *Error = Why;
    return std::nullopt;
  };
  if (!File.Has(0, 64) || File.U16(0) != 0x5A4D) return Fail("no MZ header");
  const uint32_t PeOffset = File.U32(0x3C);
  if (!File.Has(PeOffset, 24) || File.U32(PeOffset) != 0x00004550) return Fail("no PE signature");

  PeImage Image;
  const uint64_t Coff = uint64_t(PeOffset) + 4;
  Image.Machine = File.U16(Coff);
  const uint16_t SectionCount = File.U16(Coff + 2);
  const uint16_t OptionalSize = File.U16(Coff + 16);
  Image.FileCharacteristics = File.U16(Coff + 18);

  const uint64_t Optional = Coff + 20;
  if (OptionalSize < 2 || !File.Has(Optional, OptionalSize)) return Fail("optional header missing or cut off");
  Image.Magic = File.U16(Optional);
  if (Image.Magic != kMagicPe32Plus) return Fail("optional header is not PE32+ (magic 0x20B)");
  if (OptionalSize < 112) return Fail("PE32+ optional header too short");
  Image.EntryPoint = File.U32(Optional + 16);
  Image.ImageBase = File.U64(Optional + 24);
  Image.Subsystem = File.U16(Optional + 68);
  Image.DirectoryCount = File.U32(Optional + 108);
  if (Image.DirectoryCount > (OptionalSize - 112u) / 8) return Fail("data directories run past the optional header");
  auto ReadDirectory = [&](int Slot) {
    Directory D;
    if (uint32_t(Slot) < Image.DirectoryCount) {
      D.Rva = File.U32(Optional + 112 + 8 * Slot);
      D.Size = File.U32(Optional + 112 + 8 * Slot + 4);
    }
    return D;
  };
  Image.Imports = ReadDirectory(kDirImport);
  Image.BaseRelocations = ReadDirectory(kDirBaseReloc);
  Image.BoundImports = ReadDirectory(kDirBoundImport);
  Image.DelayImports = ReadDirectory(kDirDelayImport);

  const uint64_t Table = Optional + OptionalSize;
  if (!File.Has(Table, uint64_t(SectionCount) * 40)) return Fail("section table cut off");
  for (uint16_t I = 0; I < SectionCount; ++I) {
    const uint64_t At = Table + 40ull * I;
    Section S;
    for (int C = 0; C < 8 && File.U8(At + C) != 0; ++C) S.Name += char(File.U8(At + C));
    S.VirtualSize = File.U32(At + 8);
    S.VirtualAddress = File.U32(At + 12);
    S.RawSize = File.U32(At + 16);
    S.RawOffset = File.U32(At + 20);
    S.Characteristics = File.U32(At + 36);
    Image.Sections.push_back(S);
  }

  detail::CollectDlls(Image, File, Image.Imports, 20, 12);
  detail::CollectDlls(Image, File, Image.DelayImports, 32, 4);
  detail::WalkRelocations(Image, File);
  return Image;
}

// The section whose virtual range holds Rva, or null.
inline const Section* SectionOf(const PeImage& Image, uint32_t Rva) {
  for (const Section& S : Image.Sections) {
    const uint32_t Span = S.VirtualSize != 0 ? S.VirtualSize : S.RawSize;
    if (Rva >= S.VirtualAddress && uint64_t(Rva) < uint64_t(S.VirtualAddress) + Span) return &S;
  }
  return nullptr;
}

// Every way in which the image falls short of a self-contained, relocatable
// x86-64 boot-service driver (or, with kSubsystemEfiApplication, an
// application); empty when it passes.
inline std::vector<std::string> CheckEfiDriver(const PeImage& Image,
                                               uint16_t Subsystem = kSubsystemEfiBootServiceDriver) {
  std::vector<std::string> Failures;
  auto Hex = [](uint64_t V) {
    char Text[24];
    std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(V));
    return std::string(Text);
  };
  if (Image.Magic != kMagicPe32Plus) Failures.push_back("optional header magic " + Hex(Image.Magic) + ", not PE32+ 0x20B");
  if (Image.Machine != kMachineX64) Failures.push_back("machine " + Hex(Image.Machine) + ", not x86-64 0x8664");
  if (Image.Subsystem != Subsystem)
    Failures.push_back("subsystem " + std::to_string(Image.Subsystem) + ", not " + std::to_string(Subsystem) +
                       (Subsystem == kSubsystemEfiApplication ? " (EFI application)" : " (EFI boot service driver)"));
  if ((Image.FileCharacteristics & kFileExecutableImage) == 0) Failures.push_back("not marked as an executable image");
  if (!Image.Imports.Empty()) Failures.push_back("import directory not empty");
  if (!Image.DelayImports.Empty()) Failures.push_back("delay-import directory not empty");
  if (!Image.BoundImports.Empty()) Failures.push_back("bound-import directory not empty");
  for (const std::string& Dll : Image.ImportedDlls) Failures.push_back("depends on " + Dll);
  if ((Image.FileCharacteristics & kFileRelocsStripped) != 0) Failures.push_back("relocations stripped");
  if (Image.BaseRelocations.Rva == 0 || Image.BaseRelocations.Size == 0) {
    Failures.push_back("no base-relocation directory");
  } else if (!Image.RelocationBlocksValid) {
    Failures.push_back("base-relocation blocks malformed or outside the file");
  } else if (Image.RelocationCount == 0) {
    Failures.push_back("base-relocation directory holds no relocation");
  }
  const Section* Entry = SectionOf(Image, Image.EntryPoint);
  if (Image.EntryPoint == 0) {
    Failures.push_back("no entry point");
  } else if (Entry == nullptr || (Entry->Characteristics & (kSectionCode | kSectionExecute)) == 0) {
    Failures.push_back("entry point " + Hex(Image.EntryPoint) + " not in an executable section");
  }
  return Failures;
}

}  // namespace pecheck
