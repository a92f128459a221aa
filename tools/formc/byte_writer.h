// Little-endian byte building for packs, op-codes and firmware files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/efi.h"

namespace formc {

// Bytes_ grows at its end only. Patch32 and Get32 take absolute positions and need four bytes
// already there, since neither checks the range.
class ByteWriter {
 public:
  void U8(uint64_t V) { Bytes_.push_back(uint8_t(V)); }
  void U16(uint64_t V) { Put(V, 2); }
  void U32(uint64_t V) { Put(V, 4); }
  void U64(uint64_t V) { Put(V, 8); }
  // Low byte first, so Put(0x1234, 2) appends 0x34, 0x12. Bits above Width bytes are dropped, and
  // Width must not exceed 8, the size of V.
  void Put(uint64_t V, int Width) {
    for (int I = 0; I < Width; ++I) Bytes_.push_back(uint8_t(V >> (8 * I)));
  }
  void Guid(const EFI_GUID& G) {
    U32(G.Data1);
    U16(G.Data2);
    U16(G.Data3);
    for (uint8_t B : G.Data4) U8(B);
  }
  void Append(const std::vector<uint8_t>& More) { Bytes_.insert(Bytes_.end(), More.begin(), More.end()); }
  // Alignment must not be zero. At 5 bytes, PadTo(4) adds three zeros; at 8 it adds none.
  void PadTo(size_t Alignment) {
    while (Bytes_.size() % Alignment != 0) Bytes_.push_back(0);
  }
  void Patch32(size_t At, uint32_t V) {
    for (int I = 0; I < 4; ++I) Bytes_[At + I] = uint8_t(V >> (8 * I));
  }
  uint32_t Get32(size_t At) const {
    return uint32_t(Bytes_[At]) | uint32_t(Bytes_[At + 1]) << 8 | uint32_t(Bytes_[At + 2]) << 16 |
           uint32_t(Bytes_[At + 3]) << 24;
  }
  size_t Size() const { return Bytes_.size(); }
  const std::vector<uint8_t>& Bytes() const { return Bytes_; }
  // Moves the buffer out, so call it last.
  std::vector<uint8_t> Take() { return std::move(Bytes_); }

 private:
  std::vector<uint8_t> Bytes_;
};

// "8BE4DF61-93CA-11D2-AA0D-00E098032B8C" to a GUID; false for a malformed text.
bool ParseGuidText(const std::string& Text, EFI_GUID* Out);
std::string GuidToText(const EFI_GUID& G);

}  // namespace formc
