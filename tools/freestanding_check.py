#!/usr/bin/env python3
"""Checks that objects built for the UEFI target stand on their own.

Usage: freestanding_check.py LLVM_NM LLVM_OBJDUMP OBJECT...

Every symbol the objects leave undefined must be defined by one of them or
be one of the block routines the image's compiler support defines (memcpy,
memset, memmove, memcmp): no C++ library (operator new, __cxa_*, the
unwinder), no C library. No object may hold a section of global
constructors (.CRT$XC*, .ctors, .init_array): nothing runs before the
firmware calls the code. Prints what it found; exits 1 on a violation.
"""
import subprocess
import sys

ALLOWED = {"memcpy", "memset", "memmove", "memcmp"}
CONSTRUCTOR_SECTIONS = (".CRT$XC", ".ctors", ".init_array")


def symbols(nm, obj, flag):
    out = subprocess.run([nm, flag, "--format=just-symbols", obj], check=True, capture_output=True, text=True).stdout
    return {s.strip() for s in out.splitlines() if s.strip()}


def main():
    nm, objdump, objects = sys.argv[1], sys.argv[2], sys.argv[3:]
    defined, undefined, bad = set(), {}, []
    for obj in objects:
        defined |= symbols(nm, obj, "--defined-only")
        for s in symbols(nm, obj, "--undefined-only"):
            undefined.setdefault(s, obj)
        headers = subprocess.run([objdump, "-h", obj], check=True, capture_output=True, text=True).stdout
        for line in headers.splitlines():
            fields = line.split()
            if len(fields) > 1 and fields[0].isdigit() and fields[1].startswith(CONSTRUCTOR_SECTIONS):
                bad.append(f"{obj}: section {fields[1]} runs code before the firmware calls it")
    for s, obj in sorted(undefined.items()):
        if s not in defined and s not in ALLOWED:
            bad.append(f"{obj}: needs {s}, which neither these objects nor the compiler support define")
    print(f"{len(objects)} objects, {len(defined)} symbols defined, "
          f"{len([s for s in undefined if s not in defined])} taken from the compiler support")
    for b in bad:
        print("error:", b)
    sys.exit(1 if bad else 0)


main()
