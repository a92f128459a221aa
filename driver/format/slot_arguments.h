// The argument list of both format engines: every argument fills one 64-bit
// slot. A core reads the list its caller passed where it lies, through a
// pointer to its own va_list parameter, rather than a copy of it: a copy
// made just after va_start reads the list's fields in one wide load across
// the separate stores that have just written them, which the processor
// cannot forward from its store queue (about 3 ns a call, a third of a call
// with no directive). The caller's list is used up, as after any function it
// is handed to; the callers only end it.
//
//   UINTN Core(..., va_list Args) {
//     SlotArguments Arguments(Args);
//     UINT64 First = Arguments.Next();
#pragma once

#include <stdarg.h>

#include "services/efi.h"

// The type a va_list has as a parameter: where va_list is an array (the
// x86-64 System V form) the parameter is a pointer to its first element.
template <class T>
struct ParameterTypeOf;
template <class T>
struct ParameterTypeOf<void(T)> {
  using Type = T;
};
using VaListParameter = ParameterTypeOf<void(va_list)>::Type;

class SlotArguments {
 public:
  explicit SlotArguments(VaListParameter& List) : List(&List) {}
  UINT64 Next() { return va_arg(*List, UINT64); }

 private:
  VaListParameter* List;
};
