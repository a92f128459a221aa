#include "settings/fingerprint.h"

#include "services/ifr_opcodes.h"

namespace settings {

namespace {

struct CrcTable {
  UINT32 Entries[256];
  constexpr CrcTable() : Entries() {
    for (UINT32 I = 0; I < 256; ++I) {
      UINT32 C = I;
      for (int K = 0; K < 8; ++K) C = (C & 1) ? 0xEDB88320u ^ (C >> 1) : C >> 1;
      Entries[I] = C;
    }
  }
};
constexpr CrcTable kCrcTable;

static_assert(kCrcTable.Entries[1] == 0x77073096u, "CRC-32 table");

}  // namespace

UINT32 Crc32(UINT32 Crc, const UINT8* Bytes, UINTN Length) {
  Crc = ~Crc;
  for (UINTN I = 0; I < Length; ++I) Crc = kCrcTable.Entries[(Crc ^ Bytes[I]) & 0xFF] ^ (Crc >> 8);
  return ~Crc;
}

UINT32 FormPackFingerprint(const FormSetView* Sets, UINTN SetCount) {
  UINT32 Crc = 0;
  for (UINTN S = 0; S < SetCount; ++S)
    for (UINTN I = 0; I < Sets[S].RegisteredCount; ++I) {
      const OpCodeRef& Op = Sets[S].Registered[I];
      constexpr UINTN kHandle = ifr::kFormSetCallbackHandleOffset;
      if (Op.Length >= kHandle + 8 && Op.Bytes[0] == ifr::FORM_SET) {
        const UINT8 Zeros[8] = {};
        Crc = Crc32(Crc, Op.Bytes, kHandle);
        Crc = Crc32(Crc, Zeros, 8);
        Crc = Crc32(Crc, Op.Bytes + kHandle + 8, Op.Length - kHandle - 8);
      } else {
        Crc = Crc32(Crc, Op.Bytes, Op.Length);
      }
    }
  return Crc;
}

void FingerprintText(UINT32 Fingerprint, char Out[16]) {
  const char kPrefix[] = "crc32:";
  for (UINTN I = 0; I < 6; ++I) Out[I] = kPrefix[I];
  for (UINTN I = 0; I < 8; ++I) Out[6 + I] = "0123456789ABCDEF"[(Fingerprint >> (28 - 4 * I)) & 0xF];
  Out[14] = 0;
  Out[15] = 0;
}

}  // namespace settings
