#!/usr/bin/env python3
"""Boots SetupDriver.efi on OVMF under qemu-system-x86_64 and judges the result.

Builds a FAT disk image holding the boot test application as
\\EFI\\BOOT\\BOOTX64.EFI and the driver as \\SetupDriver.efi, copies OVMF's
variable store template to a file of its own and runs one QEMU (software
emulation, no network) that covers both boots: the application's first boot
ends in a cold reset, which QEMU carries out in the same run with the same
variable store, and the second boot ends with "DONE" and a shutdown.

Every RESULT and DEBUG line of both boots is printed. The test fails on any
FAIL line, on an expected check that never reported, on a missing DONE and
on a boot that exceeds its time limit. It is skipped (exit 77) only where the
machine cannot run it: no qemu-system-x86_64 or no OVMF firmware files.

Environment: SETUP_QEMU (the QEMU binary), SETUP_OVMF_CODE and
SETUP_OVMF_VARS (firmware code and variable-store template),
SETUP_QEMU_ACCEL (default tcg).
"""

import argparse
import os
import queue
import re
import shutil
import subprocess
import sys
import threading
import time

SKIP = 77

# Debian's ovmf package: the 4 MiB pair first, then the 2 MiB one.
OVMF_PAIRS = [
    ("/usr/share/OVMF/OVMF_CODE_4M.fd", "/usr/share/OVMF/OVMF_VARS_4M.fd"),
    ("/usr/share/OVMF/OVMF_CODE.fd", "/usr/share/OVMF/OVMF_VARS.fd"),
]

# The checks each boot must report, in the order the application runs them.
EXPECTED = {
    "first-boot": [
        "store-empty", "cmos-armed", "status-code-hook", "driver-file", "load-image",
        "entry-status", "setup-size", "setup-attributes", "cpu-family-model",
        "cpu-ext-family-model", "start-cleared-flag", "setup-other-bytes-zero", "bootflow",
        "ready-marker", "cmos-status", "lastlangcodes-absent", "debug-records",
        "prepare-second-boot", "reset",
    ],
    "second-boot": [
        "store-kept-over-reset", "bootflow-gone-after-reset", "clean-before-start",
        "langcodes-before", "status-code-hook", "driver-file", "load-image", "entry-status",
        "setup-size", "setup-attributes", "setup-kept", "cpu-family-model",
        "cpu-ext-family-model", "start-cleared-flag", "bootflow-not-written", "ready-marker",
        "cmos-status", "langcodes-copied", "debug-records",
    ],
}

RESULT_RE = re.compile(r"RESULT (\S+) (\S+) (PASS|FAIL|INFO)(?: (.*))?$")
DEBUG_RE = re.compile(r"DEBUG (\S+) (.*)$")
DONE_RE = re.compile(r"DONE passed=(\d+) failed=(\d+)")
# Terminal control sequences the firmware's console writes to the same port.
ESCAPE_RE = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b[()][0-9A-Za-z]|\x1b.")


def skip(message):
    print(f"SKIP: {message}")
    sys.exit(SKIP)


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def find_firmware():
    code = os.environ.get("SETUP_OVMF_CODE")
    vars_template = os.environ.get("SETUP_OVMF_VARS")
    if code or vars_template:
        if not (code and vars_template and os.path.isfile(code) and os.path.isfile(vars_template)):
            fail("SETUP_OVMF_CODE and SETUP_OVMF_VARS must both name existing files")
        return code, vars_template
    for code, vars_template in OVMF_PAIRS:
        if os.path.isfile(code) and os.path.isfile(vars_template):
            return code, vars_template
    return None, None


def run_tool(args):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        fail(f"{' '.join(args)} exited {done.returncode}: {done.stdout.strip()}")


def make_boot_disk(path, app, driver):
    """A 16 MiB FAT16 volume with no partition table, written by mtools."""
    with open(path, "wb") as disk:
        disk.truncate(16 * 1024 * 1024)
    run_tool(["mformat", "-i", path, "-t", "16", "-h", "64", "-s", "32", "-v", "SETUPTEST", "::"])
    run_tool(["mmd", "-i", path, "::/EFI", "::/EFI/BOOT"])
    run_tool(["mcopy", "-i", path, app, "::/EFI/BOOT/BOOTX64.EFI"])
    run_tool(["mcopy", "-i", path, driver, "::/SetupDriver.efi"])


def clean_line(raw):
    return ESCAPE_RE.sub("", raw).replace("\r", "").rstrip()


def read_serial(stream, lines, log):
    """Splits QEMU's serial output into lines; None marks the end of the output."""
    pending = b""
    while True:
        chunk = stream.read1(4096) if hasattr(stream, "read1") else stream.read(4096)
        if not chunk:
            break
        log.write(chunk)
        log.flush()
        pending += chunk
        # Carriage returns alone also end lines: the console moves the cursor with them.
        parts = re.split(rb"[\r\n]", pending)
        pending = parts.pop()
        for part in parts:
            lines.put(clean_line(part.decode("latin-1")))
    if pending:
        lines.put(clean_line(pending.decode("latin-1")))
    lines.put(None)


def follow_boots(process, log, boot_timeout, results):
    """Reads the serial lines until DONE, the end of QEMU or a boot's time limit.

    Appends (boot, check, verdict, detail) to results and prints each RESULT,
    DEBUG and DONE line. Returns (DONE match or None, boot that timed out or None).
    """
    lines = queue.Queue()
    reader = threading.Thread(target=read_serial, args=(process.stdout, lines, log), daemon=True)
    reader.start()
    boot = "first-boot"
    deadline = time.monotonic() + boot_timeout
    while True:
        try:
            line = lines.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            return None, boot
        if line is None:
            return None, None
        for pattern in (RESULT_RE, DEBUG_RE, DONE_RE):
            match = pattern.search(line)
            if match:
                break
        if not match:
            continue
        print(line[match.start():], flush=True)
        if pattern is DONE_RE:
            return match, None
        if pattern is RESULT_RE:
            results.append((match.group(1), match.group(2), match.group(3), match.group(4) or ""))
            if match.group(1) == "first-boot" and match.group(2) == "reset":
                # The second boot gets a time limit of its own.
                boot = "second-boot"
                deadline = time.monotonic() + boot_timeout


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", required=True, help="BootTest.efi")
    parser.add_argument("--driver", required=True, help="SetupDriver.efi")
    parser.add_argument("--work-dir", required=True, help="scratch directory (emptied first)")
    parser.add_argument("--boot-timeout", type=float, default=120.0, help="seconds per boot")
    options = parser.parse_args()

    qemu = os.environ.get("SETUP_QEMU") or shutil.which("qemu-system-x86_64")
    if not qemu or not os.access(qemu, os.X_OK):
        skip("qemu-system-x86_64 is not installed (Debian package qemu-system-x86)")
    code, vars_template = find_firmware()
    if not code:
        skip("no OVMF firmware files (Debian package ovmf: /usr/share/OVMF/OVMF_CODE_4M.fd)")
    for tool in ("mformat", "mmd", "mcopy"):
        if not shutil.which(tool):
            fail(f"{tool} is missing: tools/install-deps.sh installs mtools")
    for name, path in (("application", options.app), ("driver", options.driver)):
        if not os.path.isfile(path):
            fail(f"the {name} {path} has not been built")

    work = options.work_dir
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    disk = os.path.join(work, "boot.img")
    store = os.path.join(work, "vars.fd")
    serial_log = os.path.join(work, "serial.log")
    make_boot_disk(disk, options.app, options.driver)
    shutil.copyfile(vars_template, store)

    accel = os.environ.get("SETUP_QEMU_ACCEL", "tcg")
    command = [
        qemu, "-nodefaults", "-no-user-config", "-machine", "q35", "-accel", accel,
        "-m", "256", "-smp", "1", "-display", "none", "-monitor", "none",
        "-serial", "stdio", "-net", "none",
        "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={code}",
        "-drive", f"if=pflash,format=raw,unit=1,file={store}",
        "-drive", f"if=none,id=bootdisk,format=raw,file={disk}",
        "-device", "virtio-blk-pci,drive=bootdisk,bootindex=0",
    ]
    print("running:", " ".join(command), flush=True)

    results = []  # (boot, check, verdict, detail)
    started = time.monotonic()
    with open(serial_log, "wb") as log:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        done = timed_out = None
        try:
            done, timed_out = follow_boots(process, log, options.boot_timeout, results)
        finally:
            # After DONE the application powers the machine off; give it a moment.
            try:
                process.wait(timeout=10 if done else 0)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        stderr = process.stderr.read().decode(errors="replace").strip()

    elapsed = time.monotonic() - started
    problems = []
    if timed_out:
        problems.append(f"{timed_out} did not finish within {options.boot_timeout:.0f} s")
    if done is None:
        problems.append("no DONE line: the test application did not finish")
    seen = {(boot, check) for boot, check, _, _ in results}
    for boot, checks in EXPECTED.items():
        missing = [check for check in checks if (boot, check) not in seen]
        if missing:
            problems.append(f"{boot}: {len(missing)} result line(s) missing: {' '.join(missing)}")
    failed = [r for r in results if r[2] == "FAIL"]
    for boot, check, _, detail in failed:
        problems.append(f"{boot} {check} failed: {detail}")

    counts = {v: sum(1 for r in results if r[2] == v) for v in ("PASS", "FAIL", "INFO")}
    print(f"checks: {counts['PASS']} PASS, {counts['FAIL']} FAIL, {counts['INFO']} INFO "
          f"in {elapsed:.1f} s")
    if problems:
        if stderr:
            print("qemu stderr:", stderr)
        with open(serial_log, "rb") as log:
            tail = log.read().decode("latin-1").splitlines()[-40:]
        print(f"last serial lines ({serial_log}):")
        for raw in tail:
            print("  " + clean_line(raw))
        for problem in problems:
            print("FAIL:", problem)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
