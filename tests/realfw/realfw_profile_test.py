#!/usr/bin/env python3
"""tools/realfw_profile.py on a probe of the QEMU machine kept here
(data/qemu-q35-probe.dat, written by the real-firmware boot's first start):
the profile it makes loads in setupsim and checks clean against the same
probe; a probe that differs is reported path by path; spoilt probes are
refused with a message.

  realfw_profile_test.py GENERATOR SETUPSIM CHECKED_IN_PROFILE

The checked-in profile must be the generator's output of this probe, byte
for byte: made again together (docs/REALFW.md).
"""

import json
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PROBE = os.path.join(HERE, "data", "qemu-q35-probe.dat")


def run(*args):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return done.returncode, done.stdout


def section_at(data, tag):
    at = 8
    while at < len(data):
        name, size = struct.unpack_from("<4sI", data, at)
        if name == tag:
            return at
        at += 8 + size
    raise AssertionError(f"no {tag} section in the probe")


def main():
    generator, setupsim, checked_in = sys.argv[1], sys.argv[2], sys.argv[3]
    failures = []

    def expect(ok, what):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            failures.append(what)

    with open(PROBE, "rb") as f:
        probe = f.read()
    with tempfile.TemporaryDirectory() as work:
        profile = os.path.join(work, "qemu.json")
        status, out = run(sys.executable, generator, PROBE, "-o", profile)
        expect(status == 0, f"the probe makes a profile ({out.strip()})")
        with open(profile, "rb") as made, open(checked_in, "rb") as kept:
            expect(made.read() == kept.read(), f"{checked_in} is this probe's profile as the generator writes it")
        status, out = run(setupsim, "profile", "check", profile)
        expect(status == 0, f"setupsim takes the profile ({out.strip()})")
        with open(profile, encoding="utf-8") as f:
            doc = json.load(f)
        expect(doc["sata"]["configuration_window"] == "0xB0000000" and doc["sata"]["which_ide_device"] == "0xFFFF"
               and [v["name"] for v in doc["variables"] if v.get("read_only")] == ["LangCodes"],
               "the machine's behaviours: the window, WhichIde's device, the read-only language codes")
        status, out = run(sys.executable, generator, PROBE, "--check", profile)
        expect(status == 0 and out.strip().startswith("0 differences"), f"the same probe checks clean ({out.strip()})")

        # Another vendor in CPUID leaf 0 (EBX is its first four letters).
        changed = bytearray(probe)
        struct.pack_into("<I", changed, section_at(probe, b"CPUI") + 8 + 12, 0x41414141)
        other = os.path.join(work, "other.dat")
        with open(other, "wb") as f:
            f.write(changed)
        status, out = run(sys.executable, generator, other, "--check", profile)
        expect(status == 1 and "/cpu/cpuid/0/ebx: profile \"0x" in out and "machine \"0x41414141\"" in out
               and "1 differences" in out, f"a changed machine is found at its path ({out.strip()})")

        spoilt = [
            ("not a probe", b"RFWDUMP1" + probe[8:], "not a machine probe"),
            ("cut short", probe[:-3], "cut short"),
            ("a section missing", probe[:section_at(probe, b"PCIE")], "has no PCIE section"),
        ]
        for what, data, message in spoilt:
            path = os.path.join(work, "spoilt.dat")
            with open(path, "wb") as f:
                f.write(data)
            status, out = run(sys.executable, generator, path, "-o", os.path.join(work, "spoilt.json"))
            expect(status == 1 and message in out and not os.path.exists(os.path.join(work, "spoilt.json")),
                   f"{what}: refused ({out.strip()})")
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
