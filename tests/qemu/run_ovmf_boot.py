#!/usr/bin/env python3
"""Boots SetupDriver.efi on OVMF under qemu-system-x86_64 and judges the result.

Builds a FAT disk image holding the boot test application as
\\EFI\\BOOT\\BOOTX64.EFI and the driver as \\SetupDriver.efi, copies OVMF's
variable store template to a file of its own and runs one QEMU (software
emulation, no network) that covers both boots: the application's first boot
ends in a cold reset, which QEMU carries out in the same run with the same
variable store, and the second boot ends with "DONE" and a shutdown.

With --companion, --platform and --firmware-file, a third boot follows in a
QEMU of its own, with its own disk and variable store and a pinned machine
(REAL_FIRMWARE_MACHINE): the disk holds the application, HiiCompanion.efi,
QemuPlatform.efi and SetupDriver.ffs, so the application takes the
real-firmware boot (app/realfw_boot.h). Its dump \\REALFW.DAT is copied out
(mtools) and turned by --realfw-export into --export (the document
`setupsim export --json` prints) and a report beside it, on which the host
checks run ("RESULT host ..."). The first start's machine probe \\PROBE.DAT
must match --profile (tools/realfw_profile.py --check), and --setupsim
booted twice on that profile must give both starts' documents with 0
differences (setupsim diff, the allow-list realfw_allow.json).

Every RESULT and DEBUG line of the boots is printed. The test fails on any
FAIL line, on an expected check that never reported, on a missing DONE and
on a boot that exceeds its time limit. It is skipped (exit 77) only where the
machine cannot run it: no qemu-system-x86_64 or no OVMF firmware files.

Environment: SETUP_QEMU (the QEMU binary), SETUP_OVMF_CODE and
SETUP_OVMF_VARS (firmware code and variable-store template),
SETUP_QEMU_ACCEL (default tcg).
"""

import argparse
import json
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

# The real-firmware boot's checks, in order: its first start (on an empty
# store) ends in a cold reset into its second (a normal start).
REAL_FIRMWARE_START = [
    "hii-companion", "hii-protocol", "qemu-platform", "platform-interfaces", "status-code-hook",
    "driver-file", "fv-standin", "load-image", "entry-status", "read-section", "database-image",
    "formsets", "firmware-vendor", "processor-type", "total-memory", "usable-memory", "setup-record",
]
REAL_FIRMWARE_CHECKS = {
    "real-firmware-first": REAL_FIRMWARE_START[:5] + ["probe"] + REAL_FIRMWARE_START[5:] +
                           ["bootflow", "debug-records", "dump", "reset"],
    "real-firmware": REAL_FIRMWARE_START + ["bootflow-not-written", "debug-records", "dump"],
}
# A boot whose "reset" line hands over to the next, in the same QEMU run.
NEXT_BOOT = {"first-boot": "second-boot", "real-firmware-first": "real-firmware"}

# The machine of the real-firmware boot: its memory (MiB) and processor. The
# model is not one whose memory controller the memory page reads directly
# (family 6, models 0x1F and 0x25), so the memory page takes the platform
# driver's memory information.
REAL_FIRMWARE_MEMORY_MB = 512
REAL_FIRMWARE_BRAND = "QEMU Westmere Test Processor @ 2.40GHz"
REAL_FIRMWARE_CPU = f"Westmere,family=6,model=44,stepping=2,model-id={REAL_FIRMWARE_BRAND}"
# A hard disk and an optical drive on q35's own AHCI controller, so that the
# drive pages find real disk information once the controllers are connected.
REAL_FIRMWARE_DISK_MODEL = "QEMU Test Disk"
REAL_FIRMWARE_DISK_SERIAL = "RFW-0001"
REAL_FIRMWARE_DISK_BYTES = 2 << 30  # a sparse file: nothing is written to it
REAL_FIRMWARE_DVD_MODEL = "QEMU Test DVD"
REAL_FIRMWARE_DVD_SERIAL = "RFW-0002"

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


def find_prerequisites():
    """QEMU, OVMF's code and variable template, and mtools: (qemu, code,
    vars template), skipping the test without QEMU or OVMF and failing it
    without mtools (tools/install-deps.sh installs all three)."""
    qemu = os.environ.get("SETUP_QEMU") or shutil.which("qemu-system-x86_64")
    if not qemu or not os.access(qemu, os.X_OK):
        skip("qemu-system-x86_64 is not installed (Debian package qemu-system-x86)")
    code, vars_template = find_firmware()
    if not code:
        skip("no OVMF firmware files (Debian package ovmf: /usr/share/OVMF/OVMF_CODE_4M.fd)")
    for tool in ("mformat", "mmd", "mcopy"):
        if not shutil.which(tool):
            fail(f"{tool} is missing: tools/install-deps.sh installs mtools")
    return qemu, code, vars_template


def run_tool(args):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        fail(f"{' '.join(args)} exited {done.returncode}: {done.stdout.strip()}")


def make_boot_disk(path, app, files):
    """A 16 MiB FAT16 volume with no partition table, written by mtools.

    files: (host path, name in the root) pairs beside the application.
    """
    with open(path, "wb") as disk:
        disk.truncate(16 * 1024 * 1024)
    run_tool(["mformat", "-i", path, "-t", "16", "-h", "64", "-s", "32", "-v", "SETUPTEST", "::"])
    run_tool(["mmd", "-i", path, "::/EFI", "::/EFI/BOOT"])
    run_tool(["mcopy", "-i", path, app, "::/EFI/BOOT/BOOTX64.EFI"])
    for host, name in files:
        run_tool(["mcopy", "-i", path, host, "::/" + name])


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


def follow_boots(process, log, boot_timeout, results, boot="first-boot"):
    """Reads the serial lines until DONE, the end of QEMU or a boot's time limit.

    Appends (boot, check, verdict, detail) to results and prints each RESULT,
    DEBUG and DONE line. Returns (DONE match or None, boot that timed out or None).
    """
    lines = queue.Queue()
    reader = threading.Thread(target=read_serial, args=(process.stdout, lines, log), daemon=True)
    reader.start()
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
            if match.group(1) in NEXT_BOOT and match.group(2) == "reset":
                # The next boot gets a time limit of its own.
                boot = NEXT_BOOT[match.group(1)]
                deadline = time.monotonic() + boot_timeout


def run_qemu(qemu, code, store, disk, serial_log, machine, boot_timeout, results, first_boot):
    """One QEMU run over the boots that start with first_boot.

    Returns (DONE match or None, boot that timed out or None, QEMU's stderr,
    seconds the run took).
    """
    accel = os.environ.get("SETUP_QEMU_ACCEL", "tcg")
    command = [
        qemu, "-nodefaults", "-no-user-config", "-machine", "q35", "-accel", accel,
        *machine, "-smp", "1", "-display", "none", "-monitor", "none",
        "-serial", "stdio", "-net", "none",
        "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={code}",
        "-drive", f"if=pflash,format=raw,unit=1,file={store}",
        "-drive", f"if=none,id=bootdisk,format=raw,file={disk}",
        "-device", "virtio-blk-pci,drive=bootdisk,bootindex=0",
    ]
    print("running:", " ".join(command), flush=True)
    started = time.monotonic()
    with open(serial_log, "wb") as log:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        done = timed_out = None
        try:
            done, timed_out = follow_boots(process, log, boot_timeout, results, first_boot)
        finally:
            # After DONE the application powers the machine off; give it a moment.
            try:
                process.wait(timeout=10 if done else 0)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        stderr = process.stderr.read().decode(errors="replace").strip()
    return done, timed_out, stderr, time.monotonic() - started


def host_result(results, boot, check, ok, detail):
    verdict = "PASS" if ok else "FAIL"
    results.append((boot, check, verdict, detail))
    print(f"RESULT {boot} {check} {verdict} {detail}", flush=True)


# The pages that act on the QEMU machine, and the tokens each writes (not
# the form set's own text), by form-set class; no page inserts op-codes. A
# first start differs where a page reads "Setup", which it creates only
# after registration. Every other page finds its platform interface missing
# and keeps its form set's texts.
PAGES_THAT_WRITE = [
    # (page, what it needs, {class: tokens} on a first start, on a normal one)
    ("firmware information", "the system table",
     {1: [10, 11, 12, 13]}, None),
    ("page version", "nothing", {2: [1535]}, None),
    ("board, chipset and firmware revisions", "nothing (their variables are absent: defaults)",
     {1: [727, 730, 733, 736, 882, 885]}, None),
    ("serial ports", "nothing (the PCI serial port's text)", {2: [1491]}, None),
    ("processor summary", "CpuInfoProtocol and \"Setup\"",
     {}, {1: [888, 892, 895, 897, 900, 909], 2: [888, 892, 895, 897, 900, 909]}),
    ("processor detail", "CpuInfoProtocol", {1: [900, 1453, 1455, 1458]}, None),
    ("memory summary", "MemoryInfoProtocol", {1: [916, 923, 925], 4: [916]}, None),
    ("memory detail", "the data hub's memory array and the memory map", {1: [82, 1002]}, None),
    ("drive summary", "disk information and the SATA mode in \"Setup\" (IDE mode without it)",
     {1: [1235, 1237]}, {1: [1227]}),
]


def expected_writes(normal_start):
    out = {c: set() for c in (1, 2, 4, 8, 16, 32)}
    for _, _, first, normal in PAGES_THAT_WRITE:
        for cls, tokens in (normal if normal_start and normal is not None else first).items():
            out[cls].update(tokens)
    return out


def host_checks(export_path, report_path, results, normal_start):
    """The checks of a real-firmware export and its report, as RESULT lines."""
    boot = "host" if normal_start else "host-first-start"
    with open(export_path, encoding="utf-8") as f:
        doc = json.load(f)
    with open(report_path, encoding="utf-8") as f:
        report = json.load(f)
    members = [m for m in ("boot", "entry_status", "entry_status_name", "variables", "formsets") if m in doc]
    host_result(results, boot, "document", len(members) == 5, "members " + " ".join(members))
    sets = doc.get("formsets", [])
    classes = [s["class"] for s in sets]
    host_result(results, boot, "formsets", classes == [1, 2, 4, 8, 16, 32], f"classes {classes}")
    main = next((s for s in sets if s["class"] == 1), {"strings": {}})

    def text(token):
        return main["strings"].get(str(token), {}).get("eng")

    vendor = report.get("firmware_vendor")
    host_result(results, boot, "firmware-vendor", vendor is not None and text(10) == vendor,
                f"token 10 {text(10)!r}, the firmware's vendor {vendor!r}")
    brand = REAL_FIRMWARE_BRAND if normal_start else "Unknown"
    host_result(results, boot, "processor-type",
                text(892) == brand and text(1453) == "= " + REAL_FIRMWARE_BRAND,
                f"token 892 {text(892)!r} (expected {brand!r}), 1453 {text(1453)!r}, "
                f"-cpu model-id {REAL_FIRMWARE_BRAND!r}")
    total = f"{REAL_FIRMWARE_MEMORY_MB:4d} MB (DDR3:   0 MHz)"
    host_result(results, boot, "total-memory", text(916) == total, f"token 916 {text(916)!r}, -m gives {total!r}")
    usable = re.fullmatch(r"= (\d+) MB", text(1002) or "")
    host_result(results, boot, "usable-memory",
                usable is not None and 0 < int(usable.group(1)) <= REAL_FIRMWARE_MEMORY_MB,
                f"token 1002 {text(1002)!r}, at most the {REAL_FIRMWARE_MEMORY_MB} MB of -m")
    setup = next((v for v in doc.get("variables", []) if v["name"] == "Setup"), None)
    host_result(results, boot, "setup-variable",
                setup is not None and setup["size"] == 1956 and setup["attributes"] == 7,
                f"Setup {setup['size'] if setup else 'absent'} bytes" +
                (f", attributes {setup['attributes']}" if setup else ""))
    expected = expected_writes(normal_start)
    wrong = []
    for entry in report["formsets"]:
        cls = entry["class"]
        got = set(t for tokens in entry["written"].values() for t in tokens)
        if got != expected.get(cls, set()) or entry["labels_with_insertions"]:
            wrong.append(f"class {cls}: written beyond the pages that act {sorted(got - expected.get(cls, set()))}, "
                         f"not written {sorted(expected.get(cls, set()) - got)}, "
                         f"labels with insertions {entry['labels_with_insertions']}")
    host_result(results, boot, "untouched-pages", not wrong,
                "; ".join(wrong) if wrong else
                f"{len(PAGES_THAT_WRITE)} pages wrote; every page without its interface keeps its form set's texts")


# The repository's machine profile generator and the comparison's allow-list.
REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROFILE_GENERATOR = os.path.join(REPOSITORY, "tools", "realfw_profile.py")
ALLOW_LIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "realfw_allow.json")


def run_command(args, stdout=None):
    """(exit status, output) of a host program; its output to stdout when given."""
    if stdout is not None:
        with open(stdout, "w", encoding="utf-8") as out:
            done = subprocess.run(args, stdout=out, stderr=subprocess.PIPE, text=True)
        return done.returncode, done.stderr
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return done.returncode, done.stdout


def compare_with_simulator(options, work, probe, results):
    """The machine's probe against the checked-in profile, then the simulator
    booted on that profile against both starts' documents (RESULT lines)."""
    status, out = run_command([sys.executable, PROFILE_GENERATOR, probe, "--check", options.profile])
    lines = out.strip().splitlines()
    host_result(results, "host", "profile", status == 0,
                "; ".join(lines[-6:]) + (f" (tools/realfw_profile.py {probe} -o {options.profile} makes it again)"
                                         if status != 0 else ""))
    state = os.path.join(work, "sim-state")
    base = os.path.splitext(options.export)[0]
    for boot, real, extra in (("host-first-start", base + "-first-start.json", ["--factory-boots", "0"]),
                              ("host", options.export, [])):
        sim = os.path.join(work, f"sim-{boot}.json")
        status, err = run_command([options.setupsim, "--state", state, "--profile", options.profile, *extra,
                                   "export", "--json"], stdout=sim)
        if status != 0:
            host_result(results, boot, "simulator", False, f"setupsim export exited {status}: {err.strip()}")
            continue
        status, out = run_command([options.setupsim, "diff", sim, real, "--match-handles", "--allow", ALLOW_LIST])
        lines = out.strip().splitlines()
        for line in lines[:-1]:
            print(f"DEBUG {boot} simulator {line}", flush=True)
        print(f"simulator against {os.path.basename(real)}: {lines[-1] if lines else 'no output'}", flush=True)
        host_result(results, boot, "simulator", status == 0 and bool(lines) and lines[-1] == "0 differences",
                    f"setupsim diff {os.path.basename(sim)} {os.path.basename(real)}: exit {status}, "
                    f"{lines[-1] if lines else 'no output'}")


def judge(results, expected, problems, logs, tail_lines):
    """The run's verdict: every expected result line there and none failed.
    Prints the counts, and on failure each QEMU's stderr, the last serial
    lines of each log and the problems; returns the exit status."""
    seen = {(boot, check) for boot, check, _, _ in results}
    for boot, checks in expected.items():
        missing = [check for check in checks if (boot, check) not in seen]
        if missing:
            problems.append(f"{boot}: {len(missing)} result line(s) missing: {' '.join(missing)}")
    for boot, check, verdict, detail in results:
        if verdict == "FAIL":
            problems.append(f"{boot} {check} failed: {detail}")
    counts = {v: sum(1 for r in results if r[2] == v) for v in ("PASS", "FAIL", "INFO")}
    print(f"checks: {counts['PASS']} PASS, {counts['FAIL']} FAIL, {counts['INFO']} INFO")
    if not problems:
        return 0
    for log_path, stderr in logs:
        if stderr:
            print("qemu stderr:", stderr)
        with open(log_path, "rb") as log:
            tail = log.read().decode("latin-1").splitlines()[-tail_lines:]
        print(f"last serial lines ({log_path}):")
        for raw in tail:
            print("  " + clean_line(raw))
    for problem in problems:
        print("FAIL:", problem)
    return 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", required=True, help="BootTest.efi")
    parser.add_argument("--driver", required=True, help="SetupDriver.efi")
    parser.add_argument("--companion", help="HiiCompanion.efi (with the next three: the real-firmware boot)")
    parser.add_argument("--platform", help="QemuPlatform.efi")
    parser.add_argument("--firmware-file", help="SetupDriver.ffs")
    parser.add_argument("--realfw-export", help="the realfw-export program")
    parser.add_argument("--export", help="where the real-firmware boot's export document goes")
    parser.add_argument("--setupsim", help="setupsim (with the real-firmware boot: the comparison)")
    parser.add_argument("--profile", help="the QEMU machine's checked-in profile (profiles/qemu-q35.json)")
    parser.add_argument("--work-dir", required=True, help="scratch directory (emptied first)")
    parser.add_argument("--boot-timeout", type=float, default=120.0, help="seconds per boot")
    options = parser.parse_args()
    real_firmware = [options.companion, options.platform, options.firmware_file, options.realfw_export,
                     options.export, options.setupsim, options.profile]
    if any(real_firmware) and not all(real_firmware):
        fail("--companion, --platform, --firmware-file, --realfw-export, --export, --setupsim and --profile "
             "go together")

    qemu, code, vars_template = find_prerequisites()
    built = [("application", options.app), ("driver", options.driver)]
    if options.companion:
        built += [("HII companion", options.companion), ("platform driver", options.platform),
                  ("firmware file", options.firmware_file), ("realfw-export", options.realfw_export),
                  ("setupsim", options.setupsim)]
    for name, path in built:
        if not os.path.isfile(path):
            fail(f"the {name} {path} has not been built")

    work = options.work_dir
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    disk = os.path.join(work, "boot.img")
    store = os.path.join(work, "vars.fd")
    serial_log = os.path.join(work, "serial.log")
    make_boot_disk(disk, options.app, [(options.driver, "SetupDriver.efi")])
    shutil.copyfile(vars_template, store)

    results = []  # (boot, check, verdict, detail)
    problems = []
    failed_logs = []  # (serial log, QEMU's stderr) of runs with problems
    expected = {boot: checks for boot, checks in EXPECTED.items()}

    def judge(done, timed_out, stderr, log, boots):
        before = len(problems)
        if timed_out:
            problems.append(f"{timed_out} did not finish within {options.boot_timeout:.0f} s")
        if done is None:
            problems.append(f"no DONE line after {' and '.join(boots)}: the test application did not finish")
        if len(problems) != before:
            failed_logs.append((log, stderr))

    done, timed_out, stderr, elapsed = run_qemu(
        qemu, code, store, disk, serial_log, ["-m", "256"], options.boot_timeout, results, "first-boot")
    judge(done, timed_out, stderr, serial_log, ["first-boot", "second-boot"])
    print(f"first and second boot: {elapsed:.1f} s", flush=True)

    if options.companion:
        expected.update(REAL_FIRMWARE_CHECKS)
        rf_disk = os.path.join(work, "realfw.img")
        sata_disk = os.path.join(work, "sata.img")
        with open(sata_disk, "wb") as f:
            f.truncate(REAL_FIRMWARE_DISK_BYTES)
        rf_store = os.path.join(work, "realfw-vars.fd")
        rf_log = os.path.join(work, "realfw-serial.log")
        make_boot_disk(rf_disk, options.app, [
            (options.companion, "HiiCompanion.efi"), (options.platform, "QemuPlatform.efi"),
            (options.firmware_file, "SetupDriver.ffs")])
        shutil.copyfile(vars_template, rf_store)
        machine = [
            "-m", str(REAL_FIRMWARE_MEMORY_MB), "-cpu", REAL_FIRMWARE_CPU,
            "-drive", f"if=none,id=satadisk,format=raw,file={sata_disk}",
            "-device", f"ide-hd,bus=ide.0,drive=satadisk,model={REAL_FIRMWARE_DISK_MODEL},"
                       f"serial={REAL_FIRMWARE_DISK_SERIAL}",
            "-device", f"ide-cd,bus=ide.2,model={REAL_FIRMWARE_DVD_MODEL},serial={REAL_FIRMWARE_DVD_SERIAL}",
        ]
        done, timed_out, stderr, elapsed = run_qemu(
            qemu, code, rf_store, rf_disk, rf_log, machine, options.boot_timeout, results, "real-firmware-first")
        judge(done, timed_out, stderr, rf_log, ["real-firmware-first", "real-firmware"])
        print(f"real-firmware boot (two starts): {elapsed:.1f} s", flush=True)
        if done is not None:
            # The normal start's document is the export; the first start's
            # goes beside it.
            base = os.path.splitext(options.export)[0]
            probe = os.path.join(work, "PROBE.DAT")
            run_tool(["mcopy", "-n", "-i", rf_disk, "::/PROBE.DAT", probe])
            for name, out in (("REALFW.DAT", options.export), ("REALFW1.DAT", base + "-first-start.json")):
                dump = os.path.join(work, name)
                run_tool(["mcopy", "-n", "-i", rf_disk, "::/" + name, dump])
                report = os.path.splitext(out)[0] + "-report.json"
                run_tool([options.realfw_export, dump, "-o", out, "--report", report])
                print(f"export document: {out}", flush=True)
            host_checks(base + "-first-start.json", base + "-first-start-report.json", results, False)
            host_checks(options.export, base + "-report.json", results, True)
            compare_with_simulator(options, work, probe, results)

    return judge(results, expected, problems, failed_logs, 40)


if __name__ == "__main__":
    sys.exit(main())
