#!/usr/bin/env python3
"""Makes the QEMU machine's platform profile from its machine probe.

  realfw_profile.py PROBE.DAT -o profiles/qemu-q35.json   writes the profile
  realfw_profile.py PROBE.DAT --check profiles/qemu-q35.json
                                                         compares: each
                                                         difference as a JSON
                                                         path, exit 1 on any

PROBE.DAT is what the real-firmware boot's first start writes before the
setup driver runs (tests/qemu/app/machine_probe.h). The profile describes
that machine as the driver meets it (docs/REALFW.md): the firmware's vendor
and revision, CPUID, the model-specific registers the processor pages read,
the CMOS, the memory map, the hand-off blocks the driver reads, the driver's
variables the firmware has already, the drives on q35's AHCI controller, and
the platform components the machine has: the HII companion, the firmware
volume stand-in, the QEMU machine's platform driver and the firmware's own
disk drivers, nothing else. Exit status: 0 done (or no difference), 1 a
difference or a probe that cannot be described, 2 a usage error.
"""

import argparse
import json
import os
import struct
import sys
import uuid

MAGIC = b"RFWPROB1"
# The name the build packs the driver's firmware file under; the stand-in
# serves it under that name.
DRIVER_FILE_GUID = "3B6F1C52-8D4E-4A7B-9C2E-5F1A0D7E6B34"
# The only hand-off block the driver reads (the processor's capability B).
CAPABILITY_HOB_GUID = "4D1BBC01-C483-4096-9D42-03052A4FBBC5"
AHCI_INTERFACE_GUID = "9E498932-4ABC-45AF-A34D-0247787BE7C6"
# Leaves whose answer depends on the sub-leaf (the probe reads 0 to 31).
SUBLEAF_LEAVES = {0x4, 0x7, 0xB, 0xD, 0xF, 0x10, 0x12, 0x14, 0x17, 0x18, 0x1A, 0x1B, 0x1D, 0x1E, 0x1F, 0x20,
                  0x8000001D}
# Registers 0x00 to 0x09 are the running clock: left out. Bit 7 of register
# 0x0A says an update is in progress at the moment of reading: left out too.
CMOS_CLOCK_REGISTERS = range(0x00, 0x0A)
CMOS_UPDATE_IN_PROGRESS = (0x0A, 0x80)
# Memory types the machine holds as free or boot-time memory at rest (loader
# and boot-services code and data, conventional memory): one type, merged,
# so that the profile does not change with the sizes of the images the boot
# loads. Runtime, ACPI, reserved and I/O ranges stay as the firmware lays
# them out.
AT_REST_TYPES = {1, 2, 3, 4, 7}
CONVENTIONAL = 7
MEMORY_TYPE_NAMES = [
    "EfiReservedMemoryType", "EfiLoaderCode", "EfiLoaderData", "EfiBootServicesCode", "EfiBootServicesData",
    "EfiRuntimeServicesCode", "EfiRuntimeServicesData", "EfiConventionalMemory", "EfiUnusableMemory",
    "EfiACPIReclaimMemory", "EfiACPIMemoryNVS", "EfiMemoryMappedIO", "EfiMemoryMappedIOPortSpace",
    "EfiPalCode", "EfiPersistentMemory",
]
SATA_ADDRESS_MAP_OFFSET = 0xFA090
DRIVER_SATA_WINDOW = 0xF8000000
SATA_MODE_BITS = {0x00: "ide", 0x40: "ahci", 0x80: "raid"}
EFI_WRITE_PROTECTED = 0x8000000000000008
EFI_INVALID_PARAMETER = 0x8000000000000002
NOT_TRIED = 0xFFFFFFFFFFFFFFFF


class ProbeError(Exception):
    pass


def guid_text(raw):
    return str(uuid.UUID(bytes_le=bytes(raw))).upper()


def hex32(value):
    return f"0x{value:08X}"


class Reader:
    def __init__(self, data, where):
        self.data, self.at, self.where = data, 0, where

    def take(self, n):
        if n > len(self.data) - self.at:
            raise ProbeError(f"{self.where}: cut short at byte {self.at}")
        out = self.data[self.at:self.at + n]
        self.at += n
        return out

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def u64(self):
        return struct.unpack("<Q", self.take(8))[0]

    def guid(self):
        return guid_text(self.take(16))

    def name(self):
        units = self.u32()
        text = self.take(2 * units).decode("utf-16-le")
        if not text.endswith("\0"):
            raise ProbeError(f"{self.where}: a name without its terminator")
        return text[:-1]

    def done(self):
        if self.at != len(self.data):
            raise ProbeError(f"{self.where}: {len(self.data) - self.at} bytes left over")


def read_sections(data):
    if data[:8] != MAGIC:
        raise ProbeError("not a machine probe (it starts with \"RFWPROB1\")")
    sections, at = {}, 8
    while at < len(data):
        if len(data) - at < 8:
            raise ProbeError(f"a section header is cut short at byte {at}")
        tag, size = struct.unpack_from("<4sI", data, at)
        name = tag.decode("latin-1")
        if size > len(data) - at - 8:
            raise ProbeError(f"section {name} at byte {at} is cut short")
        if name in sections:
            raise ProbeError(f"section {name} is given twice")
        sections[name] = Reader(data[at + 8:at + 8 + size], f"section {name}")
        at += 8 + size
    for needed in ("SYST", "CPUI", "MSRS", "CMOS", "MMAP", "HOBS", "VARS", "VWRT", "DISK", "PCIE"):
        if needed not in sections:
            raise ProbeError(f"the probe has no {needed} section")
    return sections


def firmware_of(r):
    _, revision, units = r.u32(), r.u32(), r.u32()
    vendor = r.take(2 * units).decode("utf-16-le")
    r.done()
    return {"vendor": vendor, "revision": hex32(revision)}


def cpuid_of(r):
    answers = {}
    while r.at < len(r.data):
        leaf, sub, *regs = struct.unpack("<6I", r.take(24))
        answers[(leaf, sub)] = regs
    leaves = []
    for (leaf, sub), regs in sorted(answers.items()):
        if not any(regs):
            continue  # a leaf that is not listed answers all zeros
        entry = {"leaf": hex32(leaf)}
        if leaf in SUBLEAF_LEAVES:
            entry["subleaf"] = sub
        entry.update({name: hex32(v) for name, v in zip(("eax", "ebx", "ecx", "edx"), regs)})
        leaves.append(entry)
    return leaves


def msrs_of(r):
    out = []
    while r.at < len(r.data):
        index, value = r.u32(), r.u64()
        out.append({"index": f"0x{index:X}", "value": f"0x{value:X}"})
    return out


def cmos_of(r):
    data = r.take(128)
    r.done()
    registers = {}
    for register, value in enumerate(data):
        if register in CMOS_CLOCK_REGISTERS:
            continue
        if register == CMOS_UPDATE_IN_PROGRESS[0]:
            value &= ~CMOS_UPDATE_IN_PROGRESS[1]
        if value:
            registers[f"0x{register:02X}"] = f"0x{value:02X}"
    return {"registers": registers}


def memory_map_of(r):
    size, _, count = r.u32(), r.u32(), r.u32()
    if size < 40:
        raise ProbeError(f"memory descriptors of {size} bytes")
    regions = []
    for _ in range(count):
        kind, _, start, _, pages, attribute = struct.unpack("<IIQQQQ", r.take(size)[:40])
        kind = CONVENTIONAL if kind in AT_REST_TYPES else kind
        last = regions[-1] if regions else None
        if (last and last["type"] == kind == CONVENTIONAL and last["attribute"] == attribute and
                last["start"] + last["pages"] * 4096 == start):
            last["pages"] += pages
        else:
            regions.append({"type": kind, "start": start, "pages": pages, "attribute": attribute})
    r.done()
    return {
        "descriptor_size": size,
        "regions": [{"type": MEMORY_TYPE_NAMES[x["type"]] if x["type"] < len(MEMORY_TYPE_NAMES) else x["type"],
                     "start": f"0x{x['start']:X}", "pages": x["pages"], "attribute": f"0x{x['attribute']:X}"}
                    for x in regions],
    }


def hobs_of(r):
    boot_mode, count = r.u32(), r.u32()
    blocks = []
    for _ in range(count):
        guid = r.guid()
        data = r.take(r.u32())
        if guid == CAPABILITY_HOB_GUID:
            blocks.append({"type": 4, "guid": guid, "data": data.hex()})
    r.done()
    return {"boot_mode": boot_mode, "blocks": blocks}


def variables_of(r, rewrites):
    count, out = r.u32(), []
    for _ in range(count):
        name, guid = r.name(), r.guid()
        attributes, size = r.u32(), r.u32()
        out.append({"name": name, "guid": guid, "attributes": attributes, "data": r.take(size).hex()})
    r.done()
    answers = {}
    for _ in range(rewrites.u32()):
        key = (rewrites.name(), rewrites.guid())
        answers[key] = (rewrites.u64(), rewrites.u64())
    rewrites.done()
    for v in out:
        unchanged, cut = answers.get((v["name"], v["guid"]), (None, None))
        if unchanged is None:
            raise ProbeError(f"the probe did not write {v['name']} again")
        if unchanged == EFI_WRITE_PROTECTED:
            v["read_only"] = True
            # Refused otherwise without its terminator: the store checks the
            # text before it checks for a read-only variable.
            if cut == EFI_INVALID_PARAMETER:
                v["terminated_text"] = True
            elif cut not in (EFI_WRITE_PROTECTED, NOT_TRIED):
                raise ProbeError(f"writing {v['name']} without its terminator answered 0x{cut:016X}: "
                                 "the simulator's store cannot answer so")
        elif unchanged != 0:
            raise ProbeError(f"writing {v['name']} unchanged answered 0x{unchanged:016X}: "
                             "the simulator's store cannot answer so")
    return out


def sata_node(path):
    """(PCI function, port, port-multiplier port) of a SATA drive's path."""
    at, function = 0, None
    while at + 4 <= len(path):
        kind, sub, length = path[at], path[at + 1], path[at + 2] | path[at + 3] << 8
        if length < 4:
            break
        if kind == 1 and sub == 1 and length >= 6:
            function = path[at + 4]
        if kind == 3 and sub == 0x12 and length >= 10:
            port, multiplier = struct.unpack_from("<HH", path, at + 4)
            return function, port, multiplier
        at += length
    raise ProbeError(f"a drive's device path {path.hex()} has no SATA node")


def sata_of(disks, pcie):
    count, drives = disks.u32(), []
    answers = set()
    for _ in range(count):
        path = disks.take(disks.u32())
        interface = disks.guid()
        which, channel, device, identify, size = disks.u64(), disks.u32(), disks.u32(), disks.u64(), disks.u32()
        data = disks.take(512)
        if interface != AHCI_INTERFACE_GUID or which != 0 or identify != 0 or size != 512:
            raise ProbeError(f"a drive the simulator cannot describe: interface {interface}, WhichIde 0x{which:X}, "
                             f"Identify 0x{identify:X} of {size} bytes")
        function, port, _ = sata_node(path)
        if channel != port or function != 2:
            raise ProbeError(f"a drive on function {function} port {port} answers channel {channel}")
        answers.add(device)
        drives.append({"port": port, "identify_data": data.hex(), "device_path": path.hex()})
    disks.done()
    bar_low, bar_high, at_fixed, at_window = pcie.u32(), pcie.u32(), pcie.u16(), pcie.u16()
    pcie.done()
    if not bar_low & 1 or bar_high != 0:
        raise ProbeError(f"PCIEXBAR 0x{bar_high:08X}{bar_low:08X} names no window below 4 GiB")
    window = bar_low & 0xF0000000
    mode = SATA_MODE_BITS.get(at_window & 0xC0)
    if mode is None:
        raise ProbeError(f"the SATA address map register reads 0x{at_window:04X}")
    expected_fixed = at_window if window == DRIVER_SATA_WINDOW else 0
    if at_fixed != expected_fixed:
        raise ProbeError(f"the register's fixed address reads 0x{at_fixed:04X}, not 0x{expected_fixed:04X}")
    if len(answers) > 1:
        raise ProbeError(f"the drives answer WhichIde devices {sorted(answers)}")
    sata = {"mode": mode, "configuration_window": hex32(window)}
    if at_window != {"ide": 0x00, "ahci": 0x40, "raid": 0x80}[mode]:
        sata["address_map"] = f"0x{at_window:04X}"
    if answers:
        sata["which_ide_device"] = f"0x{answers.pop():X}"
    sata["disk_info"] = "at_connect"
    sata["drives"] = drives
    return sata


def build_profile(sections):
    s = sections
    profile = {
        "firmware": firmware_of(s["SYST"]),
        "image": {"file_guid": DRIVER_FILE_GUID},
        "cpu": {"cpuid": cpuid_of(s["CPUI"]), "msr": msrs_of(s["MSRS"]), "mmio": []},
        "cmos": cmos_of(s["CMOS"]),
        "memory_map": memory_map_of(s["MMAP"]),
        "hobs": hobs_of(s["HOBS"]),
        "variables": variables_of(s["VARS"], s["VWRT"]),
        # The boot test connects every controller before the driver starts.
        "boot": {"factory_boots": 0, "connect_controllers": True},
        "hii": {},
        "firmware_volume": {},
        "qemu_platform": {},
        "sata": sata_of(s["DISK"], s["PCIE"]),
    }
    return profile


def differences(a, b, path=""):
    """(path, value in a, value in b) for every place two JSON values differ."""
    if isinstance(a, dict) and isinstance(b, dict):
        out = []
        for key in list(a) + [k for k in b if k not in a]:
            out += differences(a.get(key, "(absent)"), b.get(key, "(absent)"), f"{path}/{key}")
        return out
    if isinstance(a, list) and isinstance(b, list):
        out = []
        for i in range(max(len(a), len(b))):
            out += differences(a[i] if i < len(a) else "(absent)", b[i] if i < len(b) else "(absent)", f"{path}/{i}")
        return out
    return [] if a == b else [(path or "/", a, b)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("probe", help="PROBE.DAT of the real-firmware boot's first start")
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("-o", "--output", help="the profile to write")
    group.add_argument("--check", help="the profile to compare with the probe")
    options = parser.parse_args()
    try:
        with open(options.probe, "rb") as f:
            profile = build_profile(read_sections(f.read()))
    except OSError as e:
        print(f"realfw_profile: {options.probe}: {e.strerror}", file=sys.stderr)
        return 1
    except ProbeError as e:
        print(f"realfw_profile: {options.probe}: {e}", file=sys.stderr)
        return 1
    text = json.dumps(profile, indent=2, ensure_ascii=False) + "\n"
    if options.output:
        temp = f"{options.output}.tmp{os.getpid()}"
        with open(temp, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(temp, options.output)
        return 0
    try:
        with open(options.check, encoding="utf-8") as f:
            checked_in = json.load(f)
    except (OSError, ValueError) as e:
        print(f"realfw_profile: {options.check}: {e}", file=sys.stderr)
        return 1
    found = differences(checked_in, json.loads(text))
    for where, old, new in found:
        print(f"{where}: profile {json.dumps(old)[:200]}, machine {json.dumps(new)[:200]}")
    print(f"{len(found)} differences between {options.check} and the machine's probe")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
