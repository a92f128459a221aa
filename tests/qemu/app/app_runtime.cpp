// Block routines the compiler may call on its own in freestanding code
// (structure copies and clears). The application links no library.
#include <stddef.h>
#include <stdint.h>

// Without no_builtin the compiler could recognise a loop below as the very routine it implements
// and replace it with a call to itself, recursing endlessly. The used attribute keeps definitions
// that no source line calls.
#define APP_NO_BUILTIN __attribute__((no_builtin, used))

extern "C" {

APP_NO_BUILTIN void* memcpy(void* Destination, const void* Source, size_t Length) {
  auto* D = static_cast<uint8_t*>(Destination);
  auto* S = static_cast<const uint8_t*>(Source);
  for (size_t I = 0; I < Length; ++I) D[I] = S[I];
  return Destination;
}

APP_NO_BUILTIN void* memmove(void* Destination, const void* Source, size_t Length) {
  auto* D = static_cast<uint8_t*>(Destination);
  auto* S = static_cast<const uint8_t*>(Source);
  // A higher destination is copied from the end: moving 3 bytes from offset 0 to 1 forwards would
  // overwrite byte 1 before it was read.
  if (reinterpret_cast<uintptr_t>(D) > reinterpret_cast<uintptr_t>(S)) {
    for (size_t I = Length; I > 0; --I) D[I - 1] = S[I - 1];
  } else {
    for (size_t I = 0; I < Length; ++I) D[I] = S[I];
  }
  return Destination;
}

APP_NO_BUILTIN void* memset(void* Buffer, int Value, size_t Length) {
  auto* B = static_cast<uint8_t*>(Buffer);
  for (size_t I = 0; I < Length; ++I) B[I] = static_cast<uint8_t>(Value);
  return Buffer;
}

APP_NO_BUILTIN int memcmp(const void* A, const void* B, size_t Length) {
  auto* P = static_cast<const uint8_t*>(A);
  auto* Q = static_cast<const uint8_t*>(B);
  // Bytes compare as unsigned, so 0x80 against 0x7F gives 1; zero length gives 0.
  for (size_t I = 0; I < Length; ++I)
    if (P[I] != Q[I]) return int(P[I]) - int(Q[I]);
  return 0;
}

}  // extern "C"
