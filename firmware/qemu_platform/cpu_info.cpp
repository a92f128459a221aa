/*
 * Turns CPUID answers into one processor record. ReadCpuInfo asks through a CpuidSource, so the
 * same code runs on the real instruction or on a model, and it checks the highest basic or
 * extended leaf before it uses an optional one. The brand text is gathered before the speed,
 * because BrandSpeedMhz parses it when leaf 0x16 gives no speed.
 */
#include "firmware/qemu_platform/cpu_info.h"

namespace qemu_platform {

namespace {

struct Leaf {
  UINT32 Eax, Ebx, Ecx, Edx;
};

VOID Instruction(VOID*, UINT32 Function, UINT32 SubLeaf, UINT32 (&Out)[4]) {
  __asm__ volatile("cpuid" : "=a"(Out[0]), "=b"(Out[1]), "=c"(Out[2]), "=d"(Out[3]) : "a"(Function), "c"(SubLeaf));
}

// "AuthenticAMD" in leaf 0's EBX, EDX, ECX.
bool IsAmd(const Leaf& L0) { return L0.Ebx == 0x68747541 && L0.Edx == 0x69746E65 && L0.Ecx == 0x444D4163; }

bool IsDigit(CHAR8 C) { return C >= '0' && C <= '9'; }

}  // namespace

CpuidSource CpuidInstruction() { return {nullptr, Instruction}; }

UINT32 BrandSpeedMhz(const CHAR8* Brand) {
  UINTN End = 0;
  while (Brand[End] != 0) ++End;
  while (End > 0 && Brand[End - 1] == ' ') --End;
  // Four characters is the shortest match, one digit and the unit as in "1GHz", and keeps End - 3
  // from wrapping below 0.
  if (End < 4 || Brand[End - 1] != 'z' || Brand[End - 2] != 'H') return 0;
  const CHAR8 Unit = Brand[End - 3];
  if (Unit != 'G' && Unit != 'M') return 0;
  // The number before the unit: digits, perhaps with one point.
  UINTN Start = End - 3;
  while (Start > 0 && (IsDigit(Brand[Start - 1]) || Brand[Start - 1] == '.')) --Start;
  UINT64 Whole = 0, Fraction = 0, Scale = 1;
  bool Point = false, Digits = false;
  for (UINTN I = Start; I < End - 3; ++I) {
    if (Brand[I] == '.') {
      if (Point) return 0;
      Point = true;
      continue;
    }
    Digits = true;
    if (!Point) {
      Whole = Whole * 10 + UINT64(Brand[I] - '0');
    } else if (Scale < 1000) {  // MHz is three decimals of GHz
      Fraction = Fraction * 10 + UINT64(Brand[I] - '0');
      Scale *= 10;
    }
    // Tested after each digit, so Whole cannot wrap however long the number is.
    if (Whole > 1000000) return 0;
  }
  if (!Digits) return 0;
  // "2.40GHz" leaves Whole 2, Fraction 40 and Scale 100, so 2000 + 40 * 10 = 2400. For MHz the
  // fraction is dropped.
  const UINT64 Mhz = Unit == 'G' ? Whole * 1000 + Fraction * (1000 / Scale) : Whole;
  return Mhz <= 0xFFFFFFFFu ? UINT32(Mhz) : 0;
}

// Record keeps a pointer to Brand, so Brand must live as long as Record is used.
void ReadCpuInfo(CpuInfoRecord* Record, CHAR8 (&Brand)[kBrandRoom], const CpuidSource& Source) {
  const auto Cpuid = [&Source](UINT32 Function, UINT32 SubLeaf = 0) {
    UINT32 Out[4] = {};
    Source.Answer(Source.Context, Function, SubLeaf, Out);
    return Leaf{Out[0], Out[1], Out[2], Out[3]};
  };
  __builtin_memset(Record, 0, sizeof *Record);
  const Leaf L0 = Cpuid(0);
  const Leaf L1 = Cpuid(1);
  const UINT32 MaxExtended = Cpuid(0x80000000).Eax;

  for (UINTN I = 0; I < kBrandRoom; ++I) Brand[I] = 0;
  if (MaxExtended >= 0x80000004)
    for (UINT32 I = 0; I < 3; ++I) {
      const Leaf L = Cpuid(0x80000002 + I);
      const UINT32 Words[4] = {L.Eax, L.Ebx, L.Ecx, L.Edx};
      // Each register holds four characters, lowest byte first. The last lands at 32 + 12 + 3 =
      // 47, so Brand[48] stays the terminator.
      for (UINTN W = 0; W < 4; ++W)
        for (UINTN B = 0; B < 4; ++B) Brand[16 * I + 4 * W + B] = CHAR8(Words[W] >> (8 * B));
    }

  UINT32 Cores = 1;
  if (L0.Eax >= 4 && !IsAmd(L0))
    Cores = ((Cpuid(4, 0).Eax >> 26) & 0x3F) + 1;
  else if (MaxExtended >= 0x80000008)
    Cores = (Cpuid(0x80000008).Ecx & 0xFF) + 1;

  UINT32 Speed = 0, Bus = 0;
  if (L0.Eax >= 0x16) {
    const Leaf L16 = Cpuid(0x16);
    Speed = L16.Eax & 0xFFFF;
    Bus = L16.Ecx & 0xFFFF;
  }
  if (Speed == 0) Speed = BrandSpeedMhz(Brand);
  if (Speed == 0) Speed = kFallbackSpeedMhz;

  Record->Identifier = L1.Eax;
  Record->BrandText = Brand;
  Record->CapabilityA = UINT8((L1.Ecx >> 5) & 1);
  // The extended leaf can give 255 + 1 = 256 cores, which would become 0 in 8 bits without the
  // cap.
  Record->CoreCount = UINT8(Cores > 0xFF ? 0xFF : Cores);
  Record->BusClock = Bus;
  Record->Speed = Speed;
  Record->SecondIdentifier = 0;
}

}  // namespace qemu_platform
