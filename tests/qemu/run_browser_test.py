#!/usr/bin/env python3
"""A person's path through the firmware's own setup screens, on OVMF.

BridgeLoader.efi (the boot option of a FAT disk) starts the HII bridge, the
QEMU machine's platform driver and the setup driver and returns; the boot
manager then shows the firmware's front page. This script walks it as a
person would, with keys sent through the QEMU monitor (sendkey), reading
each screen from the serial console (the firmware writes the same screens
there; screen.py rebuilds them) and keeping PNG screenshots (monitor
screendump) in --shots:

  first boot (a new variable store):
    Device Manager lists Main, Advanced, Chipset, Power, Boot, Diagnostics;
    Main shows "Total Memory" with QEMU's memory;
    Advanced: "No-Execute Memory Protection" set to Disabled, saved (F10);
    Main > Security: an asset tag typed, and the driver's answer shown;
    Main > Security: a supervisor password typed twice, and the driver's
      answer shown (QemuServices.efi keeps a salted hash of it);
    Reset from the front page.
  second boot (the same store):
    "Setup" holds the changed byte (the loader prints the variable);
    Main shows "Processor Type" with QEMU's brand string;
    Advanced shows the setting changed;
    Main > Security lists the supervisor password as installed, and
      changing it asks for it first;
    the typed passwords are nowhere in the variable store.

Every step waits for the text it expects (never a fixed delay), within
--step-timeout. One line per check: "RESULT browser <check> PASS|FAIL
<detail>". Exit 0 when every check passed, 1 otherwise, 77 (skipped) where
QEMU, OVMF or mtools are missing.
"""

import argparse
import os
import queue
import re
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_ovmf_boot import (  # noqa: E402  (the pinned machine and the boot test's pieces)
    ESCAPE_RE, REAL_FIRMWARE_BRAND as BRAND, REAL_FIRMWARE_CPU as CPU, REAL_FIRMWARE_MEMORY_MB as MEMORY_MB,
    RESULT_RE, find_prerequisites, make_boot_disk)
from screen import Screen  # noqa: E402

FORM_SETS = ["Main", "Advanced", "Chipset", "Power", "Boot", "Diagnostics"]
# The one-of the test changes: Advanced, "No-Execute Memory Protection",
# byte 19 of "Setup", Enabled (1) to Disabled (0).
SETTING_NAME = "No-Execute Memory Protection"
SETTING = "No-Execute Memory"  # the browser wraps the prompt after these words
SETTING_OFFSET = 19
TAG = "QEMUTAG7"
PASSWORD = "qemupass42"
NEW_PASSWORD = "otherpass7"
WRONG_PASSWORD = "notthisone3"
LOADER_CHECKS = ["hii-bridge", "qemu-platform", "qemu-services", "setup-driver", "published", "standin-removed", "setup-variable"]

# The browser's help text begins at this column of its 80 columns.
HELP_COLUMN = 55
VALUE_COLUMN = 30  # and its values at this one

results = []  # (check, ok, detail)


def check(name, ok, detail):
    results.append((name, ok, detail))
    print(f"RESULT browser {name} {'PASS' if ok else 'FAIL'} {detail}", flush=True)
    return ok


class StepFailed(Exception):
    pass


def write_png(ppm_path, png_path):
    """A binary PPM (P6) as an 8-bit RGB PNG."""
    with open(ppm_path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:  # magic, width, height, maximum
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at:at + width * height * 3]
    rows = b"".join(b"\0" + pixels[y * width * 3:(y + 1) * width * 3] for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(png_path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


# Monitor key names of the characters the test types.
def key_names(text):
    for c in text:
        if c.isdigit() or ("a" <= c <= "z"):
            yield c
        elif "A" <= c <= "Z":
            yield "shift-" + c.lower()
        elif c == "-":
            yield "minus"
        elif c == " ":
            yield "spc"
        else:
            raise ValueError(f"no key for {c!r}")


class Machine:
    """One QEMU run: serial console into a Screen and the loader's lines, the monitor for keys."""

    def __init__(self, options, code, store, disk, work, name):
        self.options = options
        self.name = name
        self.work = work
        self.screen = Screen()
        self.lines = queue.Queue()
        self.monitor_path = os.path.join(work, f"{name}-monitor.sock")
        if os.path.exists(self.monitor_path):
            os.unlink(self.monitor_path)
        self.log = open(os.path.join(work, f"{name}-serial.log"), "wb")
        command = [
            options.qemu, "-nodefaults", "-no-user-config", "-machine", "q35", "-accel",
            os.environ.get("SETUP_QEMU_ACCEL", "tcg"), "-m", str(MEMORY_MB), "-cpu", CPU, "-smp", "1",
            "-display", "none", "-device", "VGA", "-device", "virtio-rng-pci", "-monitor", f"unix:{self.monitor_path},server,nowait",
            "-serial", "stdio", *os.environ.get("SETUP_QEMU_EXTRA", "").split(), "-net", "none",
            "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={code}",
            "-drive", f"if=pflash,format=raw,unit=1,file={store}",
            "-drive", f"if=none,id=bootdisk,format=raw,file={disk}",
            "-device", "virtio-blk-pci,drive=bootdisk,bootindex=0",
        ]
        print("running:", " ".join(command), flush=True)
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        threading.Thread(target=self._read, daemon=True).start()
        deadline = time.monotonic() + 30
        self.monitor = None
        while self.monitor is None:
            try:
                s = socket.socket(socket.AF_UNIX)
                s.connect(self.monitor_path)
                self.monitor = s
            except OSError:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise StepFailed("the QEMU monitor did not open")
                time.sleep(0.05)
        self.monitor.settimeout(10)
        self._monitor_reply()  # the banner and first prompt

    def _read(self):
        pending = b""
        while True:
            chunk = self.process.stdout.read1(4096)
            if not chunk:
                break
            self.log.write(chunk)
            self.log.flush()
            self.screen.feed(chunk)
            pending += chunk
            parts = re.split(rb"[\r\n]", pending)
            pending = parts.pop()
            for part in parts:
                self.lines.put(ESCAPE_RE.sub("", part.decode("latin-1")))
        self.screen.close()
        self.lines.put(None)

    def _monitor_reply(self):
        reply = b""
        while not reply.endswith(b"(qemu) "):
            part = self.monitor.recv(65536)
            if not part:
                raise StepFailed("the QEMU monitor closed")
            reply += part
        return reply.decode(errors="replace")

    def command(self, text):
        self.monitor.sendall(text.encode() + b"\n")
        return self._monitor_reply()

    def key(self, name):
        self.command(f"sendkey {name}")

    def type(self, text):
        for name in key_names(text):
            self.key(name)

    def loader_lines(self):
        """The loader's RESULT lines, up to LOADER DONE."""
        found = []
        deadline = time.monotonic() + self.options.step_timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                raise StepFailed("no LOADER DONE line")
            if line is None:
                raise StepFailed("QEMU ended before LOADER DONE")
            if "LOADER DONE" in line:
                return found
            match = RESULT_RE.search(line)
            if match:
                found.append(match.groups())
            if time.monotonic() > deadline:
                raise StepFailed("no LOADER DONE line")

    def wait_for(self, predicate, what):
        if not self.screen.wait(predicate, self.options.step_timeout, time.monotonic):
            self.shot(f"failed-{self.name}")
            raise StepFailed(f"{what}: not on the screen within {self.options.step_timeout:.0f} s; "
                             f"the screen:\n{self.screen.text()}")

    def wait_text(self, *texts):
        self.wait_for(lambda s: all(s.find(t) for t in texts), " and ".join(repr(t) for t in texts))

    def shot(self, name):
        ppm = os.path.join(self.work, name + ".ppm")
        self.command(f"screendump {ppm}")
        png = os.path.join(self.options.shots, name + ".png")
        write_png(ppm, png)
        os.unlink(ppm)
        return png

    def highlighted(self, entries):
        """The entry of those shown whose row (prompt and value, left of the help column) has a colour
        no other entry's row has."""
        rows = {}
        for e in entries:
            at = self.screen.find(e, HELP_COLUMN)
            if at:
                line = self.screen.rows()[at[0]]
                colours = self.screen.row_colours(at[0])
                rows[e] = {colours[c] for c in range(min(len(line), HELP_COLUMN)) if line[c] != " "}
        odd = [e for e, cs in rows.items() if any(all(c not in o for f, o in rows.items() if f != e) for c in cs)]
        return odd[0] if len(odd) == 1 and len(rows) > 1 else None

    def select(self, target, entries, limit=40):
        """Moves the highlight to target (one of the menu's entries) with up and down."""
        going = "down"
        for _ in range(limit):
            now = self.highlighted(entries)
            if now == target:
                return
            target_at = self.screen.find(target, HELP_COLUMN)
            if target_at is None:
                raise StepFailed(f"{target!r} is not on the screen:\n{self.screen.text()}")
            # From an entry not listed (or a second one of the same text),
            # on the way it was going.
            if now is not None:
                going = "up" if target_at < self.screen.find(now, HELP_COLUMN) else "down"
            version = self.screen.version
            self.key(going)
            if now is not None:
                self.wait_for(lambda s: self.highlighted(entries) != now,
                              f"the highlight moving {going} from {now!r} towards {target!r}")
            # Onto a listed entry, or one that is not listed (a text): the
            # screen is read again once the firmware has drawn it.
            self.settle(version)
        raise StepFailed(f"could not reach {target!r}")

    def settle(self, version):
        """Waits for the screen to change from version and then to stay unchanged for a moment (the
        firmware redraws a moved highlight in one go)."""
        self.wait_for(lambda s: s.version != version, "the screen changing")
        while True:
            seen = self.screen.version
            if not self.screen.wait(lambda s: s.version != seen, 0.5, time.monotonic):
                return

    def value_of(self, prompt):
        """The value shown beside the first prompt that is exactly this text, with the lines the browser
        wrapped it onto."""
        rows = self.screen.rows()
        at = next((r for r, line in enumerate(rows) if line[:VALUE_COLUMN].strip() == prompt), None)
        if at is None:
            return ""
        parts = [rows[at][VALUE_COLUMN:HELP_COLUMN].strip()]
        for line in rows[at + 1:]:
            if line[:VALUE_COLUMN].strip() or not line[VALUE_COLUMN:HELP_COLUMN].strip():
                break
            parts.append(line[VALUE_COLUMN:HELP_COLUMN].strip())
        return " ".join(parts)

    def row_of(self, text):
        at = self.screen.find(text, HELP_COLUMN)
        return self.screen.rows()[at[0]] if at else ""

    def stop(self):
        try:
            self.command("quit")
        except (OSError, StepFailed):
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


def front_page(m):
    m.wait_text("Device Manager", "Boot Manager", "Reset")


def open_device_manager(m):
    front_page(m)
    m.select("Device Manager", ["Select Language", "Device Manager", "Boot Manager", "Boot Maintenance Manager", "Continue", "Reset"])
    m.key("ret")
    m.wait_text("Devices List", *FORM_SETS)


def open_form_set(m, name):
    entries = FORM_SETS + ["Secure Boot Configuration", "Driver Health Manager", "RAM Disk Configuration",
                           "Tls Auth Configuration", "OVMF Platform Configuration", "iSCSI Configuration"]
    m.select(name, entries)
    m.key("ret")


TAG_ENTRIES = ["Asset Tag  ", "Ownership Tag  ", "Asset Tag:", "Ownership Tag:", "Password on Power-On"]
MAIN_LINKS = ["Processor", "Memory", "Firmware and Chipset", "Video", "Battery", "Security", "Event Logs",
              "Platform"]


def open_security(m):
    """Main (open) > Security: the links are below the first screens."""
    m.wait_text("Processor Type")
    page_down_to(m, "> Security")
    m.select("> Security", ["> " + e for e in MAIN_LINKS])
    m.key("ret")
    m.wait_text("Supervisor Password", "Identity Tags")


def page_down_to(m, text, limit=10):
    for _ in range(limit):
        if m.screen.find(text):
            return
        version = m.screen.version
        m.key("pgdn")
        m.settle(version)
    if not m.screen.find(text):
        raise StepFailed(f"{text!r} never came on the screen")


def leave_to_front_page(m):
    for _ in range(6):
        if m.screen.find("Boot Maintenance Manager") and m.screen.find("Continue"):
            return
        version = m.screen.version
        m.key("esc")
        m.settle(version)
        if m.screen.find("Changes have not saved"):
            version = m.screen.version
            m.key("n")  # leave without saving what the test did not mean to save
            m.settle(version)
    front_page(m)


def change_password(m, current, new):
    """The supervisor password's dialogue: the current text when asked, then the new one twice."""
    m.select("Enter New Password", ["Enter New Password", "Check Supervisor Password", "Password on Power-On"])
    m.key("ret")
    m.wait_text("Please type in your password")
    m.type(current)
    m.key("ret")
    m.wait_text("Please type in your new password")
    m.type(new)
    m.key("ret")
    m.wait_text("Please confirm your new password")
    m.type(new)
    m.key("ret")


def setup_bytes(loader):
    data = bytearray()
    for boot, check_name, verdict, detail in loader:
        if check_name == "setup" and detail.startswith("@"):
            at, hexes = detail[1:].split(" ", 1)
            if int(at) == len(data):
                data += bytes.fromhex(hexes)
    return bytes(data)


def judge_loader(loader, boot):
    seen = {c: (v, d) for _, c, v, d in loader}
    for name in LOADER_CHECKS:
        verdict, detail = seen.get(name, ("FAIL", "no line"))
        check(f"{boot}-{name}", verdict == "PASS", detail)


def first_boot(m):
    loader = m.loader_lines()
    judge_loader(loader, "first")
    before = setup_bytes(loader)
    check("first-setting-before", len(before) == 1956 and before[SETTING_OFFSET] == 1,
          f"Setup byte {SETTING_OFFSET} is {before[SETTING_OFFSET] if len(before) > SETTING_OFFSET else None} "
          f"before the change")
    front_page(m)
    m.shot("front-page")
    open_device_manager(m)
    m.shot("device-manager")
    check("menu", all(m.screen.find(n) for n in FORM_SETS),
          "Device Manager lists " + ", ".join(n for n in FORM_SETS if m.screen.find(n)))

    open_form_set(m, "Main")
    m.wait_for(lambda s: "MHz" in m.row_of("Total Memory"), "Total Memory with its size")
    memory = m.row_of("Total Memory")
    check("main-total-memory", f"{MEMORY_MB} MB" in memory, memory.strip())
    m.shot("main-first-start")
    open_security(m)
    m.shot("security")
    # The asset tag: a string the driver answers for (key 144), kept by the
    # QEMU machine's tag store.
    page_down_to(m, "Ownership Tag  ")
    m.select("Asset Tag  ", TAG_ENTRIES)
    m.key("ret")
    m.wait_text("Please type in your data")
    m.type(TAG)
    m.key("ret")
    m.wait_for(lambda s: s.find("Tag saved.") or s.find("The tag could not be changed."),
               "the driver's answer to the asset tag")
    check("tag-answer", bool(m.screen.find("Tag saved.")),
          "the driver answered the asset tag: " + ("Tag saved." if m.screen.find("Tag saved.") else
                                                   "The tag could not be changed."))
    m.shot("tag-answer")
    version = m.screen.version
    m.key("ret")
    m.wait_for(lambda s: s.version != version and not s.find("Tag saved."), "the popup closing")
    m.wait_for(lambda s: s.find("Asset Tag: Set"), "the tag's status line saying it is set")
    check("tag-status", True, "the Security page shows \"Asset Tag: Set\"")
    # The supervisor password: none is installed, so the browser asks for
    # the new one and its confirmation; the driver's answer follows.
    check("password-before", m.value_of("Password") == "Not Installed",
          f"the supervisor password is {m.value_of('Password')!r}")
    m.select("Enter New Password", ["Enter New Password", "Password on Power-On", "Asset Tag  "])
    m.key("ret")
    m.wait_text("Please type in your new password")
    m.type(PASSWORD)
    m.key("ret")
    m.wait_text("Please confirm your new password")
    m.type(PASSWORD)
    m.key("ret")
    m.wait_for(lambda s: s.find("Password changed.") or s.find("The password could not be changed."),
               "the driver's answer to the new password")
    check("password-answer", bool(m.screen.find("Password changed.")),
          "the driver answered the new password: " + ("Password changed." if m.screen.find("Password changed.")
                                                      else "The password could not be changed."))
    m.shot("password-answer")
    version = m.screen.version
    m.key("ret")
    m.wait_for(lambda s: s.version != version and not s.find("Password changed."), "the popup closing")
    leave_to_front_page(m)

    open_device_manager(m)
    open_form_set(m, "Advanced")
    m.wait_text(SETTING)
    m.select(SETTING, ["Active Processor Cores", "Multi-Threading", SETTING])
    check("setting-shown-before", "<Enabled>" in m.row_of(SETTING), m.row_of(SETTING).strip())
    # The list of options opens on the current one; Disabled is the next.
    version = m.screen.version
    m.key("ret")
    m.settle(version)
    version = m.screen.version
    m.key("down")
    m.settle(version)
    m.key("ret")
    m.wait_for(lambda s: "<Disabled>" in m.row_of(SETTING), f"{SETTING} shown Disabled")
    m.key("f10")
    m.wait_for(lambda s: s.find("Press 'Y'") or s.find("save"), "the question to save")
    m.shot("save")
    m.key("y")
    m.wait_for(lambda s: "<Disabled>" in m.row_of(SETTING) and not s.find("Press 'Y'"), "the page after saving")
    leave_to_front_page(m)
    m.select("Reset", ["Select Language", "Device Manager", "Boot Manager", "Boot Maintenance Manager", "Continue", "Reset"])
    m.key("ret")


def second_boot(m, store):
    loader = m.loader_lines()
    judge_loader(loader, "second")
    after = setup_bytes(loader)
    check("setting-saved", len(after) == 1956 and after[SETTING_OFFSET] == 0,
          f"Setup byte {SETTING_OFFSET} is {after[SETTING_OFFSET] if len(after) > SETTING_OFFSET else None} "
          f"after the restart (Disabled is 0)")
    open_device_manager(m)
    open_form_set(m, "Main")
    m.wait_for(lambda s: BRAND in m.value_of("Processor Type") or "Unknown" in m.value_of("Processor Type"),
               "Processor Type with a value")
    processor = m.value_of("Processor Type")
    check("main-processor-type", processor == BRAND, f"Processor Type {processor!r}, -cpu model-id {BRAND!r}")
    m.wait_for(lambda s: "MHz" in m.row_of("Total Memory"), "the rest of the Main page")
    m.shot("main")
    leave_to_front_page(m)
    open_device_manager(m)
    open_form_set(m, "Advanced")
    m.wait_text(SETTING)
    check("setting-shown-changed", "<Disabled>" in m.row_of(SETTING), m.row_of(SETTING).strip())
    m.shot("advanced-after-restart")
    leave_to_front_page(m)
    open_device_manager(m)
    open_form_set(m, "Main")
    open_security(m)
    m.wait_for(lambda s: m.value_of("Password") in ("Installed", "Not Installed"), "the supervisor password's state")
    check("password-installed", m.value_of("Password") == "Installed",
          f"after the restart the supervisor password is {m.value_of('Password')!r}")
    m.shot("security-after-restart")
    # Changing it now takes the installed one first (the exchange's current
    # entry is shown on this record); a wrong one is refused.
    change_password(m, WRONG_PASSWORD, "otherpass1")
    m.wait_for(lambda s: s.find("Password changed.") or s.find("The password could not be changed."),
               "the driver's answer to a wrong current password")
    check("password-wrong-refused", bool(m.screen.find("The password could not be changed.")),
          "with a wrong current password the driver answered: " +
          ("The password could not be changed." if m.screen.find("The password could not be changed.")
           else "Password changed."))
    m.shot("password-refused")
    version = m.screen.version
    m.key("ret")
    m.wait_for(lambda s: s.version != version and not s.find("The password could not be changed."),
               "the popup closing")
    m.select("Enter New Password", ["Enter New Password", "Check Supervisor Password", "Password on Power-On"])
    m.key("ret")
    m.wait_for(lambda s: s.find("Please type in your password") or s.find("Please type in your new password"),
               "the browser asking for a password")
    asked_current = bool(m.screen.find("Please type in your password"))
    check("password-current-asked", asked_current, "the browser asks for the installed password first"
          if asked_current else "the browser asks for a new password without the installed one")
    if asked_current:
        m.type(PASSWORD)
        m.key("ret")
        m.wait_text("Please type in your new password")
    m.type(NEW_PASSWORD)
    m.key("ret")
    m.wait_text("Please confirm your new password")
    m.type(NEW_PASSWORD)
    m.key("ret")
    m.wait_for(lambda s: s.find("Password changed.") or s.find("The password could not be changed."),
               "the driver's answer to the changed password")
    check("password-changed-again", bool(m.screen.find("Password changed.")),
          "the driver answered the change: " + ("Password changed." if m.screen.find("Password changed.")
                                               else "The password could not be changed."))


def store_free_of(store, texts):
    with open(store, "rb") as f:
        data = f.read()
    found = [t for t in texts if t.encode() in data or t.encode("utf-16-le") in data]
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--loader", required=True, help="BridgeLoader.efi")
    parser.add_argument("--bridge", required=True, help="HiiBridge.efi")
    parser.add_argument("--platform", required=True, help="QemuPlatform.efi")
    parser.add_argument("--services", required=True, help="QemuServices.efi")
    parser.add_argument("--firmware-file", required=True, help="SetupDriver.ffs")
    parser.add_argument("--work-dir", required=True, help="scratch directory (emptied first)")
    parser.add_argument("--shots", required=True, help="where the PNG screenshots go")
    parser.add_argument("--step-timeout", type=float, default=60.0, help="seconds a step may wait for its screen")
    options = parser.parse_args()

    options.qemu, code, vars_template = find_prerequisites()
    for path in (options.loader, options.bridge, options.platform, options.services, options.firmware_file):
        if not os.path.isfile(path):
            print(f"FAIL: {path} has not been built")
            return 1

    work = options.work_dir
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.makedirs(options.shots, exist_ok=True)
    disk = os.path.join(work, "boot.img")
    make_boot_disk(disk, options.loader, [(options.bridge, "HiiBridge.efi"), (options.platform, "QemuPlatform.efi"),
                                          (options.services, "QemuServices.efi"),
                                          (options.firmware_file, "SetupDriver.ffs")])
    store = os.path.join(work, "vars.fd")
    shutil.copyfile(vars_template, store)

    started = time.monotonic()
    m = Machine(options, code, store, disk, work, "browser")
    try:
        first_boot(m)
        second_boot(m, store)
    except StepFailed as failure:
        check("path", False, str(failure))
    finally:
        m.stop()
    with open(store, "rb") as f:
        stored = f.read()
    found = [form for p in (PASSWORD, NEW_PASSWORD, WRONG_PASSWORD, "otherpass1") for form in (p.encode(), p.encode("utf-16-le")) if form in stored]
    check("password-not-stored", not found,
          "a typed password is in the variable store" if found else
          "no typed password is anywhere in the variable store (8-bit or UCS-2)")
    elapsed = time.monotonic() - started
    failed = [r for r in results if not r[1]]
    print(f"browser test: {elapsed:.1f} s, {len(results) - len(failed)} PASS, {len(failed)} FAIL; "
          f"screenshots in {options.shots}", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
