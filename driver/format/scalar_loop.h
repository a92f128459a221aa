// Loops over a run, a text, a number or a field of the format engines stay
// scalar: they handle a few dozen characters at most, and vector code for
// them would only make the image larger.
#pragma once

#if defined(__clang__)
#define FORMAT_SCALAR_LOOP _Pragma("clang loop vectorize(disable) interleave(disable) unroll(disable)")
#else
#define FORMAT_SCALAR_LOOP
#endif
