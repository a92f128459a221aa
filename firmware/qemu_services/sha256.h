// SHA-256 over bytes, for the QEMU machine's password store. Freestanding.
#pragma once

#include "services/efi.h"

namespace qemu_services {

inline constexpr size_t kDigestSize = 32;

class Sha256 {
 public:
  Sha256();
  void Add(const void* Bytes, size_t Size);
  void Finish(UINT8 (&Digest)[kDigestSize]);  // the object is wiped after it

 private:
  void Block(const UINT8* P);
  UINT32 H_[8];
  UINT8 Pending_[64];
  size_t Used_ = 0;
  UINT64 Length_ = 0;
};

}  // namespace qemu_services
