// A scope owner for one block of boot-services pool: whatever the driver
// allocates, or a service hands over for the caller to free, is released
// when the owner goes out of scope, on every return path.
//
//   PoolBuffer Text(2048);             // allocates; Text.Get() is null on failure
//   if (Text.IsNull()) return;
//   PoolBuffer List(ServiceResult);    // adopts a block a service returned
#pragma once

#include "services/services.h"

enum class PoolFill : UINT8 { None, Zero };

class PoolBuffer {
 public:
  PoolBuffer() = default;
  explicit PoolBuffer(UINTN Size, PoolFill Fill = PoolFill::None)
      : Data(Fill == PoolFill::Zero ? PoolAllocZero(Size) : PoolAlloc(Size)) {}
  explicit PoolBuffer(VOID* Adopted) : Data(Adopted) {}
  ~PoolBuffer() { Reset(); }

  PoolBuffer(const PoolBuffer&) = delete;
  PoolBuffer& operator=(const PoolBuffer&) = delete;

  template <class T = VOID>
  T* Get() const {
    return static_cast<T*>(Data);
  }
  BOOLEAN IsNull() const { return Data == nullptr; }

  // Frees the block held so far and takes ownership of Adopted.
  VOID Reset(VOID* Adopted = nullptr) {
    if (Data != nullptr) PoolFree(Data);
    Data = Adopted;
  }

 private:
  VOID* Data = nullptr;
};
