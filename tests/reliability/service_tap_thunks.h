// The thunks of the service tap (service_tap.h): one per member of a
// service table or interface, generated from the member's own typed
// definition. A thunk counts the call, fails it when the tap's plan says so
// and otherwise forwards it unchanged to the function it replaced.
//
// Only swept_interfaces.cpp instantiates these, through TAP rows.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "services/efi_tables.h"

namespace reliability::tap {

// What the tap decided for one call.
struct CallEntry {
  bool driver = false;  // the caller is driver code
  bool fail = false;    // answer `status` without forwarding
  EFI_STATUS status = EFI_SUCCESS;
};

// service_tap.cpp.
CallEntry Enter(size_t member, void* caller);
void DriverSetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN size, const VOID* data);
void DriverObtained(EFI_STATUS status, const EFI_GUID* guid, VOID** interface);
void DriverInstalled(EFI_STATUS status, const EFI_GUID* guid);
void TooManyPairs(size_t member);

// One member as the tap's table holds it.
struct SlotRow {
  const char* member;
  size_t offset;              // of the slot in its table or interface
  void* thunk;                // what the slot holds while tapped
  void** original;            // where the thunk finds the function it forwards to
  size_t* id;                 // the thunk's member number, set by the tap
  std::vector<EFI_STATUS> statuses;  // what a failed call answers; empty: it cannot fail
};

template <auto M>
struct MemberOf;
template <class C, class F, F C::*M>
struct MemberOf<M> {
  using Class = C;
  using Fn = F;
};

// Hooks: the few members whose calls the tap looks into.
template <auto M>
struct Hook {
  template <class... A>
  static void Before(const CallEntry&, A...) {}
  template <class R, class... A>
  static void After(const CallEntry&, R, A...) {}
};
template <>
struct Hook<&EFI_RUNTIME_SERVICES::SetVariable> {
  static void Before(const CallEntry& e, const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN size,
                     const VOID* data) {
    if (e.driver) DriverSetVariable(name, guid, attributes, size, data);
  }
  template <class R, class... A>
  static void After(const CallEntry&, R, A...) {}
};
template <>
struct Hook<&EFI_BOOT_SERVICES::LocateProtocol> {
  template <class... A>
  static void Before(const CallEntry&, A...) {}
  static void After(const CallEntry& e, EFI_STATUS status, const EFI_GUID* guid, VOID*, VOID** interface) {
    if (e.driver) DriverObtained(status, guid, interface);
  }
};
template <>
struct Hook<&EFI_BOOT_SERVICES::HandleProtocol> {
  template <class... A>
  static void Before(const CallEntry&, A...) {}
  static void After(const CallEntry& e, EFI_STATUS status, EFI_HANDLE, const EFI_GUID* guid, VOID** interface) {
    if (e.driver) DriverObtained(status, guid, interface);
  }
};
template <>
struct Hook<&EFI_BOOT_SERVICES::InstallProtocolInterface> {
  template <class... A>
  static void Before(const CallEntry&, A...) {}
  static void After(const CallEntry& e, EFI_STATUS status, EFI_HANDLE*, const EFI_GUID* guid, EFI_INTERFACE_TYPE,
                    VOID*) {
    if (e.driver) DriverInstalled(status, guid);
  }
};

template <auto M, class F = typename MemberOf<M>::Fn>
struct MemberTap;

template <auto M, class R, class... A>
struct MemberTap<M, R(EFIAPI*)(A...)> {
  static inline R(EFIAPI* original)(A...) = nullptr;
  static inline size_t id = 0;

  // Not inlined, so that the return address is the caller's.
  [[gnu::noinline]] static R EFIAPI Thunk(A... args) {
    const CallEntry e = Enter(id, __builtin_return_address(0));
    Hook<M>::Before(e, args...);
    if constexpr (std::is_void_v<R>) {
      original(args...);
    } else {
      if (e.fail) return R(e.status);
      const R result = original(args...);
      Hook<M>::After(e, result, args...);
      return result;
    }
  }
};

// The variadic installers: (handle, GUID, interface, ..., null). Forwarded
// with the pairs read, up to kMaxPairs of them.
inline constexpr size_t kMaxPairs = 6;

template <auto M, class H>
struct MemberTap<M, EFI_STATUS(EFIAPI*)(H, ...)> {
  static inline EFI_STATUS(EFIAPI* original)(H, ...) = nullptr;
  static inline size_t id = 0;

  [[gnu::noinline]] static EFI_STATUS EFIAPI Thunk(H handle, ...) {
    const CallEntry e = Enter(id, __builtin_return_address(0));
    if (e.fail) return e.status;
    void* a[2 * kMaxPairs] = {};
    size_t n = 0;
    __builtin_ms_va_list args;
    __builtin_ms_va_start(args, handle);
    for (;;) {
      void* guid = __builtin_va_arg(args, void*);
      if (guid == nullptr) break;
      if (n == 2 * kMaxPairs) {
        __builtin_ms_va_end(args);
        TooManyPairs(id);
        return EFI_INVALID_PARAMETER;
      }
      a[n++] = guid;
      a[n++] = __builtin_va_arg(args, void*);
    }
    __builtin_ms_va_end(args);
    switch (n / 2) {
      case 0: return original(handle, nullptr);
      case 1: return original(handle, a[0], a[1], nullptr);
      case 2: return original(handle, a[0], a[1], a[2], a[3], nullptr);
      case 3: return original(handle, a[0], a[1], a[2], a[3], a[4], a[5], nullptr);
      case 4: return original(handle, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], nullptr);
      case 5: return original(handle, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], nullptr);
      default:
        return original(handle, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], nullptr);
    }
  }
};

// The row of member M.
template <auto M>
SlotRow Slot(const char* member, std::initializer_list<EFI_STATUS> statuses) {
  using C = typename MemberOf<M>::Class;
  using T = MemberTap<M>;
  static const C probe{};
  const size_t offset = size_t(reinterpret_cast<const char*>(&(probe.*M)) - reinterpret_cast<const char*>(&probe));
  return {member, offset, reinterpret_cast<void*>(&T::Thunk), reinterpret_cast<void**>(&T::original), &T::id,
          statuses};
}

}  // namespace reliability::tap
