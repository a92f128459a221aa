// stb_sprintf (Debian's libstb-dev), a peer of bench_format: its
// implementation compiled once here, as the single-header library is meant
// to be used.
#define STB_SPRINTF_IMPLEMENTATION
#include <stb_sprintf.h>
