// Whether the Framework browser would hide an op-code of a form set: any
// SUPPRESS_IF around it whose condition holds on a record. The bridge asks
// it for the entries the UEFI browser cannot see one by one (the current
// entry of a password exchange).
//
//   Truth T = bridge::SuppressedAt(Reg.Form, Ordinal, Reader);
//
// Conditions open at a FORM or END_FORM are closed there, as the Framework
// browser closes them; an END_IF closes the innermost. Freestanding.
#pragma once

#include "firmware/shared/bridge/condition.h"

namespace bridge {

// True when a SUPPRESS_IF around the op-code with that ordinal holds; False
// when none does; Unknown when none holds but one cannot be evaluated, or
// the form set has no such op-code.
Truth SuppressedAt(const hii_core::FormSet& Form, UINT32 Ordinal, const RecordReader& Reader);

}  // namespace bridge
