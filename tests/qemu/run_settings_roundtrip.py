#!/usr/bin/env python3
"""The settings round trip on OVMF: export, a changed file imported, a restart, export again.

A FAT volume holds SettingsRoundTrip.efi as \\EFI\\BOOT\\BOOTX64.EFI, the
real-firmware stack (HiiCompanion.efi, QemuPlatform.efi, SetupDriver.ffs)
and SetupSettings.efi; the machine is the real-firmware boot's
(run_ovmf_boot.py). Two QEMU runs on one variable store:

1. settings-export: the stack starts on a new store and SetupSettings.efi
   exports \\EXPORT1.TXT (a second export onto it is refused).
2. The host copies the export out (mtools), changes "Start-up Logo" to
   Disabled and "Boot Menu Timeout" to 10 (\\CHANGED.TXT), spoils copies of
   it (\\BAD.TXT: a number out of range and an option that does not exist;
   \\BINARY.TXT: a NUL byte) and copies them in.
3. settings-import: both spoilt files are refused with "Setup" untouched, a
   dry run saves nothing, the import changes "Setup" at the two settings'
   bytes only, the same import again changes nothing; a cold reset, and
   settings-restart: the driver's normal start keeps the change and
   SetupSettings.efi exports \\EXPORT2.TXT.
4. The host compares with setupsim's reader: EXPORT1 and EXPORT2 differ in
   exactly the two settings, CHANGED and EXPORT2 not at all; the export's
   fingerprint is the one setupsim gives the same form packs; the
   application's messages (the faults with their lines, the changes from
   and to, the variable saved) are on the console.

Every RESULT line is printed; the test fails on a FAIL line, a missing
check, a missing DONE or a run past its time limit, and is skipped (77)
where QEMU or OVMF is not installed.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_ovmf_boot import (  # noqa: E402  (the boot test's pieces, unchanged)
    REAL_FIRMWARE_BRAND, REAL_FIRMWARE_CPU, REAL_FIRMWARE_DISK_MODEL, REAL_FIRMWARE_DISK_SERIAL,
    REAL_FIRMWARE_MEMORY_MB, REAL_FIRMWARE_START, clean_line, fail, find_prerequisites, host_result,
    judge, make_boot_disk, run_qemu, run_tool)

# The stack's checks (realfw_stack.h), then each boot's own.
STACK = REAL_FIRMWARE_START[:REAL_FIRMWARE_START.index("read-section") + 1]
EXPECTED = {
    "settings-export": STACK + ["export", "export-onto-a-file", "export-kept"],
    "settings-import": STACK + ["import-binary", "binary-refused", "import-bad", "bad-refused", "import-dry-run",
                                "dry-run-saves-nothing", "import", "setup-changed", "import-again",
                                "import-again-changes-nothing", "reset"],
    "settings-restart": STACK + ["setup-kept", "export-after-restart"],
}

# The change the test makes, and what "Setup" holds then (the application
# checks the same bytes: tests/qemu/settings/roundtrip_app.cpp).
CHANGES = [("Boot > Start-up Logo", "Disabled"), ("Boot > Boot Menu Timeout", "10")]
# The faults of BAD.TXT: (place, value, message).
FAULTS = [("Boot > Boot Menu Timeout", "601", "601 is outside the range 0 to 600"),
          ("Boot > Quick Boot", "sometimes", 'a checkbox is "on" or "off", not "sometimes"')]
NUL_AT = 40  # the byte of BINARY.TXT that is made a NUL


def block_value_line(lines, place):
    """The index of the value line of the block [place]."""
    start = lines.index(f"[{place}]")
    for i in range(start + 1, len(lines)):
        if lines[i].startswith("["):
            break
        if lines[i].startswith("value "):
            return i
    fail(f"the export has no value line for [{place}]")


def with_values(text, values):
    lines = text.split("\n")
    for place, value in values:
        lines[block_value_line(lines, place)] = "value " + value
    return "\n".join(lines)


def value_of(text, place):
    lines = text.split("\n")
    return lines[block_value_line(lines, place)][len("value "):]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", required=True, help="SettingsRoundTrip.efi")
    parser.add_argument("--settings-app", required=True, help="SetupSettings.efi")
    parser.add_argument("--companion", required=True, help="HiiCompanion.efi")
    parser.add_argument("--platform", required=True, help="QemuPlatform.efi")
    parser.add_argument("--firmware-file", required=True, help="SetupDriver.ffs")
    parser.add_argument("--setupsim", required=True, help="the setupsim program")
    parser.add_argument("--work-dir", required=True, help="scratch directory (emptied first)")
    parser.add_argument("--run-timeout", type=float, default=120.0, help="seconds per QEMU run")
    options = parser.parse_args()

    qemu, code, vars_template = find_prerequisites()
    for name in ("app", "settings_app", "companion", "platform", "firmware_file", "setupsim"):
        if not os.path.isfile(getattr(options, name)):
            fail(f"{getattr(options, name)} has not been built")

    work = options.work_dir
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    disk = os.path.join(work, "settings.img")
    store = os.path.join(work, "vars.fd")
    sata = os.path.join(work, "sata.img")
    with open(sata, "wb") as f:
        f.truncate(1024 * 1024)
    make_boot_disk(disk, options.app, [
        (options.companion, "HiiCompanion.efi"), (options.platform, "QemuPlatform.efi"),
        (options.firmware_file, "SetupDriver.ffs"), (options.settings_app, "SetupSettings.efi")])
    shutil.copyfile(vars_template, store)
    machine = [
        "-m", str(REAL_FIRMWARE_MEMORY_MB), "-cpu", REAL_FIRMWARE_CPU,
        "-drive", f"if=none,id=satadisk,format=raw,file={sata}",
        "-device", f"ide-hd,bus=ide.0,drive=satadisk,model={REAL_FIRMWARE_DISK_MODEL},"
                   f"serial={REAL_FIRMWARE_DISK_SERIAL}",
        "-device", "ide-cd,bus=ide.2",
    ]
    assert REAL_FIRMWARE_BRAND in REAL_FIRMWARE_CPU

    results = []
    problems = []
    logs = []
    started = time.monotonic()

    def run(first_boot, boots):
        log = os.path.join(work, f"{first_boot}-serial.log")
        done, timed_out, stderr, elapsed = run_qemu(
            qemu, code, store, disk, log, machine, options.run_timeout, results, first_boot)
        print(f"{' and '.join(boots)}: {elapsed:.1f} s", flush=True)
        logs.append((log, stderr))
        if timed_out:
            problems.append(f"{timed_out} did not finish within {options.run_timeout:.0f} s")
        if done is None:
            problems.append(f"no DONE line after {' and '.join(boots)}")
        return done is not None, [clean_line(part.decode("latin-1"))
                                  for part in re.split(rb"[\r\n]", open(log, "rb").read())]

    def copy_out(name):
        path = os.path.join(work, name)
        run_tool(["mcopy", "-n", "-i", disk, "::/" + name, path])
        with open(path, encoding="utf-8") as f:
            return path, f.read()

    def copy_in(name, data):
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(data)
        run_tool(["mcopy", "-o", "-i", disk, path, "::/" + name])
        return path

    def console_has(boot, check, console, expected):
        found = [line for line in console if expected in line]
        host_result(results, boot, check, bool(found), repr(found[0] if found else expected + " (not on the console)"))

    ok, console = run("settings-export", ["settings-export"])
    if ok:
        export1_path, export1 = copy_out("EXPORT1.TXT")
        console_has("host-export", "export-message", console, "\\EXPORT1.TXT: ")
        console_has("host-export", "export-refused-message", console,
                    "\\EXPORT1.TXT: exists already: an export writes a new file and never over another")
        host_result(results, "host-export", "written-by", export1.startswith(
            "# Setup settings, written by SetupSettings.efi export.\n"), export1.split("\n")[0])
        # The fingerprint of the same form packs, as setupsim gives it.
        sim = subprocess.run([options.setupsim, "settings", "export", "--state", os.path.join(work, "sim-state")],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        fingerprint = [line for line in export1.split("\n") if line.startswith("fingerprint ")]
        sim_fingerprint = [line for line in sim.stdout.split("\n") if line.startswith("fingerprint ")]
        host_result(results, "host-export", "fingerprint", sim.returncode == 0 and fingerprint == sim_fingerprint,
                    f"{fingerprint} on OVMF, {sim_fingerprint} from setupsim")
        before = {place: value_of(export1, place) for place, _ in CHANGES}
        host_result(results, "host-export", "values-before", all(before[p] != v for p, v in CHANGES),
                    ", ".join(f"{p}: {before[p]}" for p, _ in CHANGES))

        changed = with_values(export1, CHANGES)
        bad = with_values(changed, [(place, value) for place, value, _ in FAULTS])
        binary = bytearray(changed.encode("utf-8"))
        binary[NUL_AT] = 0
        changed_path = copy_in("CHANGED.TXT", changed.encode("utf-8"))
        copy_in("BAD.TXT", bad.encode("utf-8"))
        copy_in("BINARY.TXT", bytes(binary))

        ok, console = run("settings-import", ["settings-import", "settings-restart"])
        bad_lines = bad.split("\n")
        for place, _, message in FAULTS:
            line = block_value_line(bad_lines, place) + 1
            console_has("host-import", "bad-message", console, f"\\BAD.TXT:{line}: {place}: {message}")
        console_has("host-import", "bad-refusal", console, "\\BAD.TXT: 2 errors; nothing was applied")
        console_has("host-import", "binary-message", console,
                    f"\\BINARY.TXT:1: this is not a text file: byte {NUL_AT} is 0x00 (a NUL byte)")
        console_has("host-import", "dry-run-message", console,
                    "\\CHANGED.TXT: 2 settings would change (dry run: nothing was saved):")
        console_has("host-import", "import-message", console, "\\CHANGED.TXT: 2 settings changed:")
        for place, value in CHANGES:
            console_has("host-import", "change-message", console, f"  {place}: {before[place]} -> {value}")
        console_has("host-import", "saved-message", console, "saved: Setup EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9 size 1956")
        console_has("host-import", "unchanged-message", console, "\\CHANGED.TXT: nothing changed: ")
        if ok:
            export2_path, _ = copy_out("EXPORT2.TXT")

            def diff(a, b):
                done = subprocess.run([options.setupsim, "settings", "diff", a, b, "--state",
                                       os.path.join(work, "sim-state")],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                return done.returncode, done.stdout.strip().split("\n")

            status, lines = diff(export1_path, export2_path)
            expected = []
            for place, value in CHANGES:
                expected += [place, f"  {export1_path}: {before[place]}", f"  {export2_path}: {value}"]
            expected.append("2 differences")
            host_result(results, "host-restart", "two-differences", status == 1 and lines == expected,
                        f"exit {status}: {' / '.join(lines)}")
            status, lines = diff(changed_path, export2_path)
            host_result(results, "host-restart", "as-imported", status == 0 and lines == ["0 differences"],
                        f"exit {status}: {' / '.join(lines)}")
    print(f"settings round trip: {time.monotonic() - started:.1f} s", flush=True)

    return judge(results, EXPECTED, problems, logs, 30)

if __name__ == "__main__":
    sys.exit(main())
