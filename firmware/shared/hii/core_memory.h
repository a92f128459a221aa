// Memory of the HII database core: where its own storage and the blocks it
// hands to callers come from, byte helpers, and a growable array over that
// storage. Freestanding: compiler headers and the driver's ground-floor
// definitions only, no constructors, no exceptions.
//
// Every growth either succeeds or leaves the array as it was: Reserve
// allocates the new block, copies and only then releases the old one.
#pragma once

#include "services/efi.h"

namespace hii_core {

// What PackSource::Readable and Memory::Readable answer for memory nothing
// is known about.
inline constexpr size_t kUnknownExtent = SIZE_MAX;

// The database's memory. In firmware both kinds come from the boot-services
// pool; the simulator takes Store from its pool's own accounting (so that
// its allocation-failure sweeps reach the database) and HandOut from the
// pool the driver frees into.
struct Memory {
  void* Context;
  // The database's own storage; null on failure.
  void* (*Store)(void* Context, size_t Size);
  void (*Release)(void* Context, void* Block);
  // A block the caller frees with FreePool (language texts, default
  // images); null on failure.
  void* (*HandOut)(void* Context, size_t Size);
  // Optional: how many bytes may be read from Address up to the end of the
  // allocation holding it, or kUnknownExtent. With it, packs and update
  // data that would run past their allocation are refused.
  size_t (*Readable)(void* Context, const void* Address);

  void* Allocate(size_t Size) const { return Store(Context, Size ? Size : 1); }
  void Free(void* Block) const {
    if (Block != nullptr) Release(Context, Block);
  }
  size_t ReadableFrom(const void* Address) const {
    return Readable != nullptr ? Readable(Context, Address) : kUnknownExtent;
  }
};

inline void CopyBytes(void* To, const void* From, size_t Size) {
  if (Size != 0) __builtin_memcpy(To, From, Size);
}
inline void MoveBytes(void* To, const void* From, size_t Size) {
  if (Size != 0) __builtin_memmove(To, From, Size);
}
inline bool SameBytes(const void* A, const void* B, size_t Size) {
  return Size == 0 || __builtin_memcmp(A, B, Size) == 0;
}
inline void ZeroBytes(void* To, size_t Size) {
  if (Size != 0) __builtin_memset(To, 0, Size);
}

// Little-endian reads of packed data at any alignment.
inline UINT16 Le16(const UINT8* P) { return UINT16(P[0] | (P[1] << 8)); }
inline UINT32 Le32(const UINT8* P) { return UINT32(Le16(P)) | (UINT32(Le16(P + 2)) << 16); }
inline UINT64 Le64(const UINT8* P) { return UINT64(Le32(P)) | (UINT64(Le32(P + 4)) << 32); }
inline void PutLe(UINT8* P, size_t Width, UINT64 Value) {
  for (size_t I = 0; I < Width; ++I, Value >>= 8) P[I] = UINT8(Value);
}

// A growable array of trivially copyable items in the database's storage.
// All zero is the empty array.
template <class T>
struct Array {
  T* Items;
  size_t Count;
  size_t Capacity;

  T& operator[](size_t I) { return Items[I]; }
  const T& operator[](size_t I) const { return Items[I]; }
  T* begin() { return Items; }
  T* end() { return Items + Count; }
  const T* begin() const { return Items; }
  const T* end() const { return Items + Count; }
  T& Back() { return Items[Count - 1]; }

  // Room for at least N items; false (nothing changed) when the storage
  // fails. Capacity doubles, so appending costs the same per item however
  // many there are.
  bool Reserve(const Memory& M, size_t N) {
    if (N <= Capacity) return true;
    if (N > SIZE_MAX / 2 / sizeof(T)) return false;
    size_t Room = Capacity != 0 ? Capacity : 4;
    while (Room < N) Room *= 2;
    return Resize(M, Room);
  }
  // Room for exactly N items (N at least Count).
  bool ReserveExact(const Memory& M, size_t N) {
    if (N <= Capacity) return true;
    if (N > SIZE_MAX / sizeof(T)) return false;
    return Resize(M, N);
  }
  bool Push(const Memory& M, const T& Item) {
    if (!Reserve(M, Count + 1)) return false;
    Items[Count++] = Item;
    return true;
  }
  // Count items, new ones zero; false (nothing changed) when the storage fails.
  bool Grow(const Memory& M, size_t N) {
    if (N <= Count) return true;
    if (!Reserve(M, N)) return false;
    ZeroBytes(Items + Count, (N - Count) * sizeof(T));
    Count = N;
    return true;
  }
  void Release(const Memory& M) {
    M.Free(Items);
    Items = nullptr;
    Count = Capacity = 0;
  }

 private:
  bool Resize(const Memory& M, size_t Room) {
    T* Fresh = static_cast<T*>(M.Allocate(Room * sizeof(T)));
    if (Fresh == nullptr) return false;
    CopyBytes(Fresh, Items, Count * sizeof(T));
    M.Free(Items);
    Items = Fresh;
    Capacity = Room;
    return true;
  }
};

}  // namespace hii_core
