// Memory of the settings-file code: every block comes from a Memory
// interface the caller gives (the simulator's heap, or the firmware's
// pool), and an Arena hands out pieces of such blocks and gives them all
// back at once when it goes.
//
//   settings::Arena A(Memory);                 // no block yet
//   Question* Q = A.NewArray<Question>(16);    // zero-filled, null on failure
//   settings::Array<Option> Options;           // grows inside the arena
//   if (!Options.Push(A, O)) ...               // false when memory ran out
//
// A failed allocation is sticky: A.Failed() stays true, so a caller may do
// a whole stage and test once at its end. Nothing here throws, nothing
// needs the C++ library, and nothing runs before main.
#pragma once

#include "services/efi.h"

namespace settings {

struct Memory {
  VOID* Context;
  // A block of at least Size bytes, aligned to 8; null when there is none.
  VOID* (*Allocate)(VOID* Context, UINTN Size);
  VOID (*Free)(VOID* Context, VOID* Block);
};

class Arena {
 public:
  // BlockSize: the bytes asked of Source at a time (tests ask for small
  // blocks, to run out of memory anywhere).
  explicit Arena(const Memory& Source, UINTN BlockSize = kDefaultBlockSize) : Source(Source), BlockSize(BlockSize) {}
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Size bytes, aligned to 8 and zero-filled; null (and Failed()) when the
  // memory ran out or Size is absurd.
  VOID* Allocate(UINTN Size);
  // Count zero-filled objects of a type that zero bytes construct.
  template <class T>
  T* NewArray(UINTN Count) {
    static_assert(__is_trivially_copyable(T), "arena objects are plain records");
    if (Count > ~UINTN(0) / sizeof(T)) {
      Exhausted = kTrue;
      return nullptr;
    }
    return static_cast<T*>(Allocate(Count * sizeof(T)));
  }
  // A terminated copy of Length bytes of text.
  const char* CopyText(const char* Text, UINTN Length);

  BOOLEAN Failed() const { return Exhausted; }
  // Bytes taken from the Memory interface so far.
  UINTN Reserved() const { return ReservedBytes; }

 private:
  struct Block {
    Block* Next;
    UINTN Size;  // usable bytes after the header
    UINTN Used;
  };
  static constexpr UINTN kDefaultBlockSize = 64 * 1024;

  Memory Source;
  UINTN BlockSize;
  Block* Blocks = nullptr;
  UINTN ReservedBytes = 0;
  BOOLEAN Exhausted = kFalse;
};

// A growing array inside an arena. Growing copies the items into a block
// twice the size; the old block stays in the arena until the arena goes,
// so the items of an array take at most twice their size in all.
template <class T>
struct Array {
  T* Items = nullptr;
  UINTN Count = 0;
  UINTN Capacity = 0;

  BOOLEAN Push(Arena& A, const T& Item) {
    if (Count == Capacity && !Grow(A)) return kFalse;
    Items[Count++] = Item;
    return kTrue;
  }
  T& operator[](UINTN I) { return Items[I]; }
  const T& operator[](UINTN I) const { return Items[I]; }
  T* begin() { return Items; }
  T* end() { return Items + Count; }
  const T* begin() const { return Items; }
  const T* end() const { return Items + Count; }

 private:
  BOOLEAN Grow(Arena& A) {
    const UINTN NewCapacity = Capacity ? 2 * Capacity : 8;
    T* Bigger = A.NewArray<T>(NewCapacity);
    if (Bigger == nullptr) return kFalse;
    if (Count) __builtin_memcpy(Bigger, Items, Count * sizeof(T));
    Items = Bigger;
    Capacity = NewCapacity;
    return kTrue;
  }
};

// Text built piece by piece inside an arena; always terminated.
class TextBuilder {
 public:
  explicit TextBuilder(Arena& A) : A(A) {}

  TextBuilder& Add(const char* Text, UINTN Length);
  TextBuilder& Add(const char* Text);
  TextBuilder& Add(char C) { return Add(&C, 1); }
  TextBuilder& AddNumber(UINT64 Value);
  TextBuilder& AddHex(UINT64 Value, UINTN Digits);
  // UCS-2 as UTF-8; a lone surrogate becomes U+FFFD.
  TextBuilder& AddUcs2(const CHAR16* Text, UINTN Length);

  // The text so far ("" before anything was added or when memory ran out).
  const char* Text() const { return Data ? Data : ""; }
  UINTN Length() const { return Size; }
  void Clear() {
    Size = 0;
    if (Data) Data[0] = 0;
  }
  Arena& Owner() { return A; }

 private:
  BOOLEAN Reserve(UINTN More);

  Arena& A;
  char* Data = nullptr;
  UINTN Size = 0;
  UINTN Capacity = 0;
};

// Text helpers that every stage uses.
UINTN TextLength(const char* Text);
BOOLEAN SameText(const char* A, UINTN ALength, const char* B, UINTN BLength);
inline BOOLEAN SameText(const char* A, const char* B) {
  return SameText(A, TextLength(A), B, TextLength(B));
}

}  // namespace settings
