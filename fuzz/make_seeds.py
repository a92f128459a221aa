#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<name>/seed-*).

    fuzz/make_seeds.py [BUILD_DIR]

BUILD_DIR (default: build) supplies the compiled form sets
(formsets/SetupForms.hpk) for the section and compiler seeds. Seeds are
rewritten; regression inputs (regression-*) are never touched.

Inputs that go through FuzzedDataProvider are laid out the way it reads
them: integers from the end of the input, texts from the front.
"""
import os
import random
import re
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")


def write(target, name, data):
    directory = os.path.join(CORPUS, target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "seed-" + name), "wb") as f:
        f.write(data)


def clear_seeds(target):
    directory = os.path.join(CORPUS, target)
    if os.path.isdir(directory):
        for f in os.listdir(directory):
            if f.startswith("seed-"):
                os.remove(os.path.join(directory, f))


def guid(text):
    a, b, c, d, e = text.split("-")
    return struct.pack("<IHH", int(a, 16), int(b, 16), int(c, 16)) + bytes.fromhex(d + e)


SETUP_GUID = guid("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9")


def provider_text(data):
    """A text as ConsumeRandomLengthString reads it: backslashes doubled,
    ended by a backslash and one more byte."""
    return data.replace(b"\\", b"\\\\") + b"\\\n"


# ---------------------------------------------------------------------------
# format: texts, then the format; from the end: flags, limit, sixteen slots.
# ---------------------------------------------------------------------------
FORMATS = [
    b"%4ld", b"%04d", b"%02x", b"%*d", b"%d", b"%x", b"%lx", b"%X", b"%ld", b"%li", b"%lX",
    b"%s", b"%a", b"%S", b"%c", b"%g", b"%G", b"%r", b"%d MB", b"%s (%d.%dGB)", b"%s ATAPI",
    b"%d by %d", b"V %d.%02d.%02d", b"%d.%d.%d.%d", b"%s %s %s %s", b"%S %S",
    b"%08x-%04x-%04x-%02x%02x", b"%u", b"%.2d", b"%", b"%%", b"Status Code(%08x)", b"% 5d",
    b"%-5d", b"%0*x", b"%*u", b"%lq", b"%ls", b"= %s", b"%r %r %r", b"%2147483647d",
]
SLOT_VALUES = [42, 0xFFFFFFFFFFFFFFFF, 0x80000000, 0xABC, 7, 6, 0x8000000000000007, 3, 0, 1, 0x1E,
               0xC0000001, 5, 100, 2, 0x41]


def format_seed(fmt, flags, limit):
    front = b"".join(provider_text(t) for t in [b"text", b"\xe9t\xe9", b"0123456789ABCDEF", b""])
    tail = b""
    for value in reversed(SLOT_VALUES):
        tail += struct.pack(">Q", value)
    tail += struct.pack(">H", limit) + bytes([flags])
    return front + fmt + tail


# The second engine (flag 0x10; 0x02 widens the format byte by byte), with
# the limit as its buffer size in bytes.
PRINT_FORMATS = [
    b"= %d MB", b"= %d MHz", b"%,d", b"%,ld", b"%X", b"%x", b"%2x", b"%02d", b"%-5d", b"%05ld",
    b"%t", b"%g", b"%r", b"%r %r %r", b"[%6s]", b"%a", b"%S", b"%*s|", b"%*d", b"%*q%d", b"%c",
    b"a\nb\n", b"%", b"%-,8", b"100%%", b"%q", b"%30d", b"%ld %lx %lX",
]


def format_seeds():
    clear_seeds("format")
    for i, fmt in enumerate(FORMATS):
        for flags, limit in [(0, 0), (1, 0), (2, 0), (0, 4), (1, 1), (4, 40), (8, 16)]:
            write("format", "%02d-%d-%d" % (i, flags, limit), format_seed(fmt, flags, limit))
    for i, fmt in enumerate(PRINT_FORMATS):
        for limit in [128, 4, 1, 9]:
            write("format", "print-%02d-%d" % (i, limit), format_seed(fmt, 0x12, limit))


# ---------------------------------------------------------------------------
# hii_section: the section after its sub-type GUID.
# ---------------------------------------------------------------------------
def pack(kind, body):
    return struct.pack("<IH", 6 + len(body), kind) + body


def form_pack(form_class, guid_bytes=SETUP_GUID):
    form_set = bytes([0x0E, 36]) + guid_bytes + struct.pack("<HHQHHH", 1, 2, 0, form_class, 0, 1956)
    form = bytes([0x01, 6]) + struct.pack("<HH", 1, 1)
    label = bytes([0x1D, 4]) + struct.pack("<H", 0x100)
    return pack(3, form_set + form + label + bytes([0x0B, 2, 0x0D, 2]))


def string_pack(code, name, strings):
    texts = [(code + "\0").encode("utf-16-le"), (name + "\0").encode("utf-16-le")]
    texts += [(s + "\0").encode("utf-16-le") for s in strings]
    header = 22 + 4 * len(strings)
    offsets, at = [], header
    for t in texts:
        offsets.append(at)
        at += len(t)
    body = struct.pack("<IIII", offsets[0], offsets[1], len(strings), 0)
    body += b"".join(struct.pack("<I", o) for o in offsets[2:])
    return pack(2, body + b"".join(texts))


def string_group(languages):
    closing = struct.pack("<IH", 0, 2) + bytes(16)
    return b"".join(string_pack(c, n, ["t%d" % i for i in range(16)]) for c, n in languages) + closing


def variable_pack(var_id, name, data, guid_bytes=SETUP_GUID):
    encoded = name.encode("utf-16-le")
    return pack(6, guid_bytes + struct.pack("<IH", len(encoded), var_id) + encoded + data)


def section(runs, count=None):
    return struct.pack("<I", len(runs) if count is None else count) + b"".join(runs)


def hii_section_seeds(build):
    clear_seeds("hii_section")
    english = string_group([("eng", "English"), ("fra", "Francais")])
    defaults = bytes(1956)
    six = []
    for c in [1, 2, 4, 8, 16, 32]:
        six += [variable_pack(0, "Setup", defaults), form_pack(c)]
    write("hii_section", "six-form-sets", section(six + [english]))
    write("hii_section", "strings-first", section([english, form_pack(1)]))
    write("hii_section", "two-forms-then-strings", section([form_pack(1), form_pack(2), english]))
    write("hii_section", "font-before-form", section([pack(1, bytes(10)), form_pack(1), english]))
    write("hii_section", "class-64", section([form_pack(64), english]))
    write("hii_section", "no-strings", section([form_pack(1), form_pack(4)]))
    write("hii_section", "count-too-small", section([form_pack(1), english, form_pack(2)], count=1))
    write("hii_section", "no-closing-pack", section([form_pack(1), string_pack("eng", "English", ["a"])]))
    payload = os.path.join(build, "formsets", "SetupForms.hpk")
    if os.path.exists(payload):
        with open(payload, "rb") as f:
            write("hii_section", "compiled-form-sets", f.read()[16:])
    else:
        print("no %s: the compiled form sets are not among the seeds" % payload)


# ---------------------------------------------------------------------------
# defaults, callbacks, platform_pages, info_logs: structured by the
# provider; noise of many shapes.
# ---------------------------------------------------------------------------
# ---------------------------------------------------------------------------
# boot_dump: the real-firmware boot's dump (firmware/shared/boot_dump.h)
# around a database image (firmware/shared/hii/db_image.h).
# ---------------------------------------------------------------------------
def ucs2(text):
    return text.encode("utf-16-le")


def image_record(handle, languages, form=None, slots=(), packs=()):
    """One record: languages [(code, name, [text or None])], form op-codes,
    label slots [(label, op-count, op-codes)], variable packs."""
    tokens = max((len(texts) for _, _, texts in languages), default=0)
    body = b""
    for code, name, texts in languages:
        body += ucs2(code) + b"\0\0" + struct.pack("<II", 0, len(name)) + ucs2(name)
        for t in texts + [None] * (tokens - len(texts)):
            body += struct.pack("<I", 0xFFFFFFFF) if t is None else struct.pack("<I", len(t)) + ucs2(t)
    if form is not None:
        body += struct.pack("<I", len(form)) + form + struct.pack("<I", len(slots))
        for label, count, ops in slots:
            body += struct.pack("<HHII", label, 0, count, len(ops)) + ops
    for p in packs:
        body += struct.pack("<I", len(p)) + p
    flags = 2 if form is not None else 0
    head = struct.pack("<HBB", handle, flags, 0) + bytes(16) + struct.pack("<IIII", tokens, len(languages), len(packs), 0)
    return struct.pack("<I", 4 + len(head) + len(body)) + head + body


def database_image(records, current=None):
    code = ucs2(current) + struct.pack("<H", 1) if current else bytes(8)
    return b"HIIDBIMG" + struct.pack("<II", 1, len(records)) + code + b"".join(records)


def dump_section(tag, body):
    return tag + struct.pack("<I", len(body)) + body


def boot_dump_seeds():
    form_set = struct.pack("<BB", 0x0E, 36) + SETUP_GUID + struct.pack("<HHQHHH", 1, 2, 0x1000, 1, 0, 1956)
    label = struct.pack("<BBH", 0x1D, 4, 0x1000)
    text_op = struct.pack("<BBHHHBH", 0x03, 11, 0, 1, 2, 0, 0)
    ops = form_set + struct.pack("<BBHH", 0x01, 6, 1, 1) + label + struct.pack("<BB", 0x0B, 2) + struct.pack("<BB", 0x0D, 2)
    languages = [("eng", "English", ["eng", "Title", "Help"]), ("fra", "Francais", ["fra", None, "Aide"])]
    image = database_image([image_record(1, languages, ops, [(0x1000, 1, text_op)],
                                         [variable_pack(0, "Setup", bytes(4))]),
                            image_record(2, [("eng", "", ["x"])])], "fra")
    variable = struct.pack("<I", 6) + ucs2("Setup\0") + SETUP_GUID + struct.pack("<II", 7, 2) + b"\1\2"
    sections = [dump_section(b"HIID", image), dump_section(b"VARS", struct.pack("<I", 1) + variable),
                dump_section(b"HNDL", struct.pack("<IQQ", 2, 0x1000, 0x2000)),
                dump_section(b"ENTR", struct.pack("<Q", 0)), dump_section(b"VEND", struct.pack("<I", 2) + ucs2("Qm"))]
    write("boot_dump", "small", b"RFWDUMP1" + b"".join(sections))
    write("boot_dump", "database-only", b"RFWDUMP1" + sections[0])
    write("boot_dump", "empty-database", b"RFWDUMP1" + dump_section(b"HIID", database_image([])))


def noise_seeds(target, sizes, seed):
    clear_seeds(target)
    rng = random.Random(seed)
    for i, size in enumerate(sizes):
        fill = rng.choice([None, 0, 0xFF, 1])
        data = bytes(rng.randrange(256) if fill is None else fill for _ in range(size))
        write(target, "%02d-%d" % (i, size), data)


def device_record_seeds():
    # Noise, and inputs whose bytes are all of one value: every variable at
    # its largest size, records of all ones or all zeros.
    noise_seeds("device_records", [0, 40, 200, 400, 700, 1200], 3)
    for fill in (0x00, 0x41, 0xFF):
        write("device_records", "fill-%02x" % fill, bytes([fill]) * 900)


def callback_seeds():
    noise_seeds("callbacks", [16, 64, 300, 2000, 2100, 4000, 6000], 2)
    # A working copy from the store, then keys inside each key range.
    for i, key in enumerate([1, 21, 33, 35, 114, 115, 128, 130, 144, 145, 160, 208, 216, 200]):
        head = b"password-text\x00" * 4
        tail = struct.pack(">H", key) + bytes([1, 0, 1])  # calls, in range, from the store
        write("callbacks", "key-%d" % key, head + tail)


def security_seeds():
    # Every platform driver present or missing, stored records of every
    # size class, and inputs long enough for sixteen steps.
    noise_seeds("security_pages", [8, 40, 120, 300, 700, 2100, 4000, 6000], 3)
    for present in range(16):
        write("security_pages", "present-%d" % present,
              b"password-text\x00" * 8 + bytes([2, present]))


# ---------------------------------------------------------------------------
# profile: the embedded profile, and small documents.
# ---------------------------------------------------------------------------
def profile_seeds():
    clear_seeds("profile")
    with open(os.path.join(ROOT, "sim", "default_profile.cpp"), encoding="utf-8") as f:
        source = f.read()
    match = re.search(r'R"json\((.*?)\)json"', source, re.S)
    if match:
        write("profile", "default", match.group(1).encode())
    write("profile", "empty-object", b"{}")
    write("profile", "firmware", b'{"firmware": {"vendor": "V", "revision": "0x10"}}')
    write("profile", "variables", b'{"variables": [{"name": "Setup", "guid": '
          b'"EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "attributes": 7, "data": "00 01"}]}')
    write("profile", "held-back", b'{"boot": {"held_back": ["HiiProtocol"]}}')
    write("profile", "log-provider", b'{"hii": {}, "log_provider": {"descriptions": {"eng": ["a", "b"]}, "logs": '
          b'{"1": {"pattern": {"count": 3, "start": "2010-02-28 23:59:59", "interval_seconds": 1}}, '
          b'"5": {"entries": [{"time": "2012-02-29 00:00:00", "description": 2, "codes": [1, 2, 3]}, '
          b'{"record": "' + b"00" * 48 + b'"}], "trailing_bytes": "0102", "clearable": false, '
          b'"copy_status": "EFI_DEVICE_ERROR"}}}}')
    write("profile", "platform-info", b'{"service_dispatch": {}, "platform_info": {"mode": 2, "information": '
          b'{"record": "FF", "docking": 10, "power_profiles": "0x000D"}, "ready": {"installations": 2, "at": '
          b'"start"}}, "extra_form": {"status": "EFI_UNSUPPORTED"}, "setting_refresh": {"answers": false}, '
          b'"info_items": {"items": [{"guid": "C5FA6B47-23D5-41BD-8F26-D28A5CF834F9", "text": "'
          + b"X" * 32 + b'", "valid": 2}]}, "boot": {"held_back": ["InfoReadyProtocol2"]}}')
    write("profile", "processor-pages", b'{"cpu_info": {"identifier": "0xFFFFFFFF", "brand": "P", '
          b'"brand_present": false, "core_count": 6, "bus_clock": 0, "speed": 999, "code_name": 7, '
          b'"answers": false, "frequency_entries_gate": false}, "setup_value_sink": {"push_trigger": false}, '
          b'"legacy_bios": {"video_revision_dx": 0, "video_revision_bx": "0xFFFF"}, '
          b'"revisions": {"ec_rev1": 255, "nb_rev": null, "sb_rev": 65535}, "board": {"board_id": 15, "fab_id": 255}, '
          b'"boot": {"held_back": ["CpuInfoProtocol", "SetupValueSinkProtocol", "LegacyBiosProtocol"]}}')
    write("profile", "devices-raw", b'{"video": {"record": {"ascii": "AAAA"}, "feature_flags": null}, '
          b'"platform_text": {"first_text": [65, 66], "second_text": "x", "length_limit": 65}, '
          b'"battery": {"batteries": [null, {"state": "0x0D", "fault": "overheated"}], "present_mask": 7}, '
          b'"me_firmware": {"state": 200}, "serial_ports": {"pci_location": null}, "feature_query": {"answer": 2}}')
    # The stores platform drivers keep their state in, cut short or holding
    # what no driver wrote.
    write("profile", "platform-stores", b'{"service_dispatch": {}, "tag_store": {"records": {"1": "A"}}, '
          b'"password_service": {"entries": [{"class": "A", "position": 1}], "hash_cost": {"operations": 1, '
          b'"memory_kib": 8}}, "variables": ['
          b'{"name": "TagStore", "guid": "2FAFF393-65D8-4E77-88BC-9DBA49206DEA", "attributes": 3, '
          b'"data": "01000000 05 4142"}, '
          b'{"name": "PasswordHashes", "guid": "F2764849-1FBF-4C04-A9FE-EFCF4C722D15", "attributes": 3, '
          b'"data": "0000 0900 2461726776"}]}')


# ---------------------------------------------------------------------------
# script: the sweep's script and small ones.
# ---------------------------------------------------------------------------
def script_seeds():
    clear_seeds("script")
    with open(os.path.join(ROOT, "tests", "reliability", "sweep.script"), "rb") as f:
        write("script", "sweep", f.read())
    write("script", "boot-show", b"boot\nshow main\nlang fra\nshow\n")
    write("script", "callback", b'boot\ncallback main 144 text "A\\"B\\\\C\\n" set 1824:2=0x41\nsave\n')
    write("script", "install-signal", b"boot\ninstall HiiProtocol\nsignal PasswordStateEvent\n"
          b"signal E52F58A2-52E2-44AF-BBED-2AB8AF157E6B\n")
    write("script", "edits", b"boot\nset 0x10=1 20:4=0xFFFFFFFF 1955:1=255\ndefaults main advanced\n"
          b"discard\nexport\nreboot\n")


def variable_file_seeds():
    clear_seeds("variable_file")
    head = b'{"format": "sim-variable-store", "version": 1, "variables": [\n'
    write("variable_file", "empty", head + b"]}\n")
    write("variable_file", "setup", head + b'{"name": "Setup", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", '
          b'"attributes": 7, "data": "' + b"00" * 1956 + b'"},\n'
          b'{"name": "Lang", "guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "attributes": 7, "data": "656e67"}\n]}\n')
    write("variable_file", "name-units", head + b'{"name_units": [55296, 120], "guid": '
          b'"A0000000-0000-4000-8000-00000000000A", "attributes": 3, "data": "01"}\n]}\n')


def crc32c(data, crc=0):
    crc ^= 0xFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 & -(crc & 1))
    return crc ^ 0xFFFFFFFF


def journal_seeds():
    clear_seeds("journal")
    journal_id = 0x0123456789ABCDEF

    def header():
        head = b"setupsim journal" + struct.pack("<IQ", 1, journal_id)
        return head + struct.pack("<I", crc32c(head))

    def record(sequence, kind, file, body):
        payload = bytes([kind, len(file)]) + file + body
        check = crc32c(payload, crc32c(struct.pack("<Q", len(payload)),
                                       crc32c(struct.pack("<Q", sequence), crc32c(struct.pack("<Q", journal_id)))))
        return struct.pack("<QI", len(payload), check) + payload

    # A change of the variable store: its count, then each variable's kind
    # (1 kept, 0 removed), name (units), GUID, attributes, data.
    name = "Setup".encode("utf-16-le")
    change = (struct.pack("<IBH", 2, 1, len(name) // 2) + name + guid("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9")
              + struct.pack("<II", 7, 4) + b"\x01\x02\x03\x04"
              + struct.pack("<BH", 0, 4) + "Lang".encode("utf-16-le") + guid("8BE4DF61-93CA-11D2-AA0D-00E098032B8C"))
    write("journal", "header", header())
    write("journal", "records", header() + record(0, 1, b"cmos.bin", bytes(range(128)))
          + record(1, 2, b"variables.json", change) + record(2, 1, b"boot-count", b"7\n"))
    write("journal", "torn", header() + record(0, 1, b"boot-count", b"1\n") + record(1, 2, b"variables.json", change)[:20])


# ---------------------------------------------------------------------------
# formc: token definitions, English strings, French strings, one form set.
# ---------------------------------------------------------------------------
def formc_seeds():
    clear_seeds("formc")
    formsets = os.path.join(ROOT, "formsets")
    strings = os.path.join(formsets, "strings")

    def read(path):
        with open(path, "rb") as f:
            return f.read()

    tokens = read(os.path.join(strings, "tokens.def"))
    names = sorted(os.listdir(strings))
    english = b"\n".join(read(os.path.join(strings, n)) for n in names if n.endswith(".eng.uni"))
    french = b"\n".join(read(os.path.join(strings, n)) for n in names if n.endswith(".fra.uni"))
    separator = b"\n%%%%\n"
    for n in sorted(os.listdir(formsets)):
        if n.endswith(".vfr"):
            vfr = read(os.path.join(formsets, n))
            write("formc", n[:-4], separator.join([tokens, english, french, vfr]))
    small_tokens = b'#langdef eng "English"\n#langdef fra "Francais"\n#token STR_TITLE 10\n'
    small_eng = b'#string STR_TITLE #language eng "Title"\n#string STR_HELP #language eng "Help"\n'
    small_fra = b'#string STR_TITLE #language fra "Titre"\n#string STR_HELP #language fra "Aide"\n'
    small_vfr = (b'#include "SetupData.h"\n'
                 b"formset guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, title = STRING_TOKEN(STR_TITLE),\n"
                 b"  help = STRING_TOKEN(STR_HELP), class = 1, subclass = 0,\n"
                 b"  form formid = 1, title = STRING_TOKEN(STR_TITLE);\n  endform;\nendformset;\n")
    write("formc", "small", separator.join([small_tokens, small_eng, small_fra, small_vfr]))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    format_seeds()
    hii_section_seeds(build)
    noise_seeds("defaults", [8, 64, 500, 1990, 2100, 4100, 8000], 1)
    callback_seeds()
    noise_seeds("platform_pages", [32, 200, 600, 1500, 3000, 5000, 9000], 3)
    noise_seeds("info_logs", [64, 600, 2500, 6000, 12000, 16000], 3)
    noise_seeds("processor_revision", [0, 16, 64, 200, 400, 800, 1500], 4)
    device_record_seeds()
    security_seeds()
    profile_seeds()
    script_seeds()
    formc_seeds()
    variable_file_seeds()
    journal_seeds()
    boot_dump_seeds()


if __name__ == "__main__":
    main()
