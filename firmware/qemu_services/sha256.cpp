#include "firmware/qemu_services/sha256.h"

namespace qemu_services {

namespace {

constexpr UINT32 kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr UINT32 Rotate(UINT32 V, int N) { return (V >> N) | (V << (32 - N)); }

}  // namespace

Sha256::Sha256()
    : H_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19},
      Pending_{} {}

void Sha256::Block(const UINT8* P) {
  UINT32 W[64];
  for (int I = 0; I < 16; ++I)
    W[I] = UINT32(P[4 * I]) << 24 | UINT32(P[4 * I + 1]) << 16 | UINT32(P[4 * I + 2]) << 8 | P[4 * I + 3];
  for (int I = 16; I < 64; ++I) {
    const UINT32 S0 = Rotate(W[I - 15], 7) ^ Rotate(W[I - 15], 18) ^ (W[I - 15] >> 3);
    const UINT32 S1 = Rotate(W[I - 2], 17) ^ Rotate(W[I - 2], 19) ^ (W[I - 2] >> 10);
    W[I] = W[I - 16] + S0 + W[I - 7] + S1;
  }
  UINT32 A = H_[0], B = H_[1], C = H_[2], D = H_[3], E = H_[4], F = H_[5], G = H_[6], H = H_[7];
  for (int I = 0; I < 64; ++I) {
    const UINT32 T1 = H + (Rotate(E, 6) ^ Rotate(E, 11) ^ Rotate(E, 25)) + ((E & F) ^ (~E & G)) + kRound[I] + W[I];
    const UINT32 T2 = (Rotate(A, 2) ^ Rotate(A, 13) ^ Rotate(A, 22)) + ((A & B) ^ (A & C) ^ (B & C));
    H = G;
    G = F;
    F = E;
    E = D + T1;
    D = C;
    C = B;
    B = A;
    A = T1 + T2;
  }
  H_[0] += A, H_[1] += B, H_[2] += C, H_[3] += D, H_[4] += E, H_[5] += F, H_[6] += G, H_[7] += H;
  auto* Words = static_cast<volatile UINT32*>(W);
  for (int I = 0; I < 64; ++I) Words[I] = 0;  // the schedule held the message
}

void Sha256::Add(const void* Bytes, size_t Size) {
  const auto* P = static_cast<const UINT8*>(Bytes);
  Length_ += Size;
  while (Size != 0) {
    const size_t Take = 64 - Used_ < Size ? 64 - Used_ : Size;
    for (size_t I = 0; I < Take; ++I) Pending_[Used_ + I] = P[I];
    Used_ += Take;
    P += Take;
    Size -= Take;
    if (Used_ == 64) {
      Block(Pending_);
      Used_ = 0;
    }
  }
}

void Sha256::Finish(UINT8 (&Digest)[kDigestSize]) {
  const UINT64 Bits = Length_ * 8;
  const UINT8 One = 0x80, Zero = 0;
  Add(&One, 1);
  while (Used_ != 56) Add(&Zero, 1);
  UINT8 Tail[8];
  for (int I = 0; I < 8; ++I) Tail[I] = UINT8(Bits >> (56 - 8 * I));
  Add(Tail, 8);
  for (int I = 0; I < 8; ++I)
    for (int J = 0; J < 4; ++J) Digest[4 * I + J] = UINT8(H_[I] >> (24 - 8 * J));
  auto* Self = reinterpret_cast<volatile UINT8*>(this);
  for (size_t I = 0; I < sizeof *this; ++I) Self[I] = 0;
}

}  // namespace qemu_services
