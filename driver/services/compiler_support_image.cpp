// Routines the compiler may call on its own in the firmware image: block
// copies, fills and compares of structures and arrays become calls to
// memcpy, memset, memmove and memcmp even in freestanding code. The image
// links no library, so they are defined here. The host build takes them
// from the C library.
//
// no_builtin keeps the optimiser from recognising these loops as the very
// routines being defined, which would turn each into a call to itself.
//
// _fltused is deliberately not defined: the driver uses no floating point,
// and an image that does fails to link instead of running with it.
#include <stddef.h>
#include <stdint.h>

#define SETUP_NO_BUILTIN __attribute__((no_builtin, used))

extern "C" {

SETUP_NO_BUILTIN void* memcpy(void* Destination, const void* Source, size_t Length) {
  uint8_t* D = static_cast<uint8_t*>(Destination);
  const uint8_t* S = static_cast<const uint8_t*>(Source);
  for (size_t I = 0; I < Length; ++I) D[I] = S[I];
  return Destination;
}

SETUP_NO_BUILTIN void* memmove(void* Destination, const void* Source, size_t Length) {
  uint8_t* D = static_cast<uint8_t*>(Destination);
  const uint8_t* S = static_cast<const uint8_t*>(Source);
  // Compared as integers: the areas need not belong to one object.
  if (reinterpret_cast<uintptr_t>(D) > reinterpret_cast<uintptr_t>(S)) {
    for (size_t I = Length; I > 0; --I) D[I - 1] = S[I - 1];
  } else {
    for (size_t I = 0; I < Length; ++I) D[I] = S[I];
  }
  return Destination;
}

SETUP_NO_BUILTIN void* memset(void* Buffer, int Value, size_t Length) {
  uint8_t* B = static_cast<uint8_t*>(Buffer);
  const uint8_t V = static_cast<uint8_t>(Value);
  for (size_t I = 0; I < Length; ++I) B[I] = V;
  return Buffer;
}

SETUP_NO_BUILTIN int memcmp(const void* A, const void* B, size_t Length) {
  const uint8_t* P = static_cast<const uint8_t*>(A);
  const uint8_t* Q = static_cast<const uint8_t*>(B);
  for (size_t I = 0; I < Length; ++I) {
    if (P[I] != Q[I]) return int(P[I]) - int(Q[I]);
  }
  return 0;
}

// Firmware loaders relocate the image by its base-relocation directory and
// some refuse an image that has none. Code that holds no absolute address
// would link without one, so this pointer to itself always gives the image
// at least one relocation. "used" keeps the linker from dropping it.
extern const void* const SetupImageRelocationAnchor;
__attribute__((used)) const void* const SetupImageRelocationAnchor = &SetupImageRelocationAnchor;

}  // extern "C"
