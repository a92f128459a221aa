// The built-in platform profile: a 2010-era notebook with a two-core mobile
// processor (signature 0x00020655, 2.40 GHz, an Arrandale part), 4 GiB of
// DDR3 memory in two 2 GiB modules, a 500 GB disk and a DVD writer, a "Red
// Fort" board of fabrication 2, and an empty variable store.
#include "sim/profile.h"

namespace sim {
namespace {

// The json delimiter is needed because values such as "Integrated (USB)" contain a parenthesis
// followed by a quote, which would end a plain raw string. A component is created when its section
// is present, so an empty object such as "hii" still counts, and deleting the key drops the
// component. In memory_map a region ends at start plus pages times 0x1000: 0x100000 with 0x3FD00
// pages ends at 0x3FE00000, exactly where the next region starts. Changing a page count there
// means moving its neighbour too, or a gap or overlap appears.
constexpr const char kDefaultProfileText[] = R"json({
  "firmware": {
    "vendor": "Simulated Notebook Firmware",
    "revision": "0x00010026"
  },
  "image": {
    "file_guid": "3B6F1C52-8D4E-4A7B-9C2E-5F1A0D7E6B34"
  },
  "hii": {},
  "firmware_volume": {},
  "service_dispatch": {},
  "setting_store": {
    "values": {
      "64": "80",
      "1109": "01",
      "1219": "02000000",
      "50718": "01000000"
    }
  },
  "platform_info": {
    "mode": 1,
    "information": {
      "keyboard_backlight": "0x03",
      "capabilities": "0x0060",
      "expansion_connector": 1,
      "thermal_sensor": 2,
      "feature_set": "0x0003",
      "docking": "0x05",
      "power_profiles": "0x000D"
    }
  },
  "extra_form": {"status": "EFI_SUCCESS", "value": 0},
  "setting_refresh": {},
  "info_items": {
    "items": [
      {"guid": "69ABB162-2EFF-43C9-970F-207E883443AB", "text": "00:1F:3B:6A:42:C7"},
      {"guid": "9D4D1041-3D6F-45FB-BC4E-D8A845671887", "text": "WX714AV#ABU"},
      {"guid": "937F8D1D-08F9-43DE-901B-785F422BED71", "text": "Integrated (USB)"},
      {"guid": "C5FA6B47-23D5-41BD-8F26-D28A5CF834F9", "text": "7KQ2M4J"}
    ]
  },
  "log_provider": {
    "descriptions": {
      "eng": ["System firmware updated", "Setup password entered incorrectly", "Memory configuration changed",
              "AC adapter connected", "AC adapter disconnected", "Battery critically low", "Resumed from sleep",
              "Processor temperature above limit", "Fan speed below minimum", "Correctable memory error",
              "Keyboard controller timeout", "Memory test passed", "Hard disk self-test passed"],
      "fra": ["Micrologiciel du système mis à jour", "Mot de passe de configuration erroné",
              "Configuration de la mémoire modifiée", "Adaptateur secteur branché", "Adaptateur secteur débranché",
              "Batterie presque vide", "Sortie de veille", "Température du processeur trop élevée",
              "Vitesse du ventilateur trop basse", "Erreur de mémoire corrigée",
              "Délai du contrôleur de clavier dépassé", "Test de la mémoire réussi",
              "Autotest du disque dur réussi"]
    },
    "logs": {
      "1": {"entries": [
        {"time": "2010-07-08 09:15:02", "description": 1},
        {"time": "2010-07-09 18:40:11", "description": 2},
        {"time": "2010-07-12 08:02:45", "description": 3}
      ]},
      "2": {"entries": [
        {"time": "2010-07-08 09:30:17", "description": 12},
        {"time": "2010-07-08 09:41:55", "description": 13}
      ]},
      "3": {"entries": [
        {"time": "2010-07-10 14:22:08", "description": 8},
        {"time": "2010-07-10 14:25:31", "description": 9}
      ]},
      "4": {"entries": [
        {"time": "2010-07-08 09:12:40", "description": 4},
        {"time": "2010-07-09 22:05:13", "description": 5},
        {"time": "2010-07-10 01:47:59", "description": 6},
        {"time": "2010-07-10 07:31:02", "description": 7}
      ]},
      "5": {"entries": [
        {"time": "2010-07-11 10:03:26", "description": 10, "codes": ["0x0012", "0x00AB", "0x0001"]},
        {"time": "2010-07-12 08:01:09", "description": 11, "codes": ["0x0021", "0x0003", "0x0000"]}
      ]}
    }
  },
  "memory_controller": {
    "channels": [{"first_module_end": 32, "channel_end": 32}, {"first_module_end": 32, "channel_end": 32}],
    "clock": "0x0110"
  },
  "memory_info": {"clock_code": 1, "modules": [[32, 0], [32, 0]]},
  "data_hub": {
    "records": [
      {"type": 3, "sub_instance": 1, "memory_type": 24, "speed": 1067},
      {"type": 3, "sub_instance": 3, "memory_type": 24, "speed": 1067},
      {"type": 4, "start": "0x0", "end": "0xFFFFFFFF"},
      {"type": 5, "sub_instance": 1, "start": "0x0", "end": "0x7FFFFFFF",
       "row_position": 1, "interleave_position": 1, "interleave_depth": 1},
      {"type": 5, "sub_instance": 3, "start": "0x80000000", "end": "0xFFFFFFFF",
       "row_position": 1, "interleave_position": 2, "interleave_depth": 1}
    ]
  },
  "sata": {
    "mode": "setup",
    "drives": [
      {"port": 0, "model": "NBX Mobile HDD 500GB", "sectors": 976773168},
      {"port": 1, "model": "NBX DVD+-RW 8x", "atapi": true, "sata_features": "0x0000"}
    ]
  },
  "me_firmware": {"state": "normal", "version": [6, 0, 30, 1146]},
  "serial_ports": {
    "enabled": [true, true, false, true],
    "pci_location": {"device": 22, "function": 3}
  },
  "cpu_features": {"virtualization": true, "idle_states": true, "performance_boost": true},
  "video": {
    "controller": "Mobile Integrated Graphics",
    "bios_version": "Build 1924 (06/21/2010)",
    "memory_mb": 64,
    "panel": "14.1in WXGA+ LED",
    "resolution": {"horizontal": 1440, "vertical": 900},
    "feature_flags": "0x1"
  },
  "battery": {
    "batteries": [{"charge": 87, "state": "charging", "health": "good", "fault": "none"}],
    "adapter": {"watts": 65}
  },
  "feature_query": {"answer": true},
  "feature_presence": {},
  "platform_text": {
    "length_limit": 32,
    "first_text": "Vorten N14 Notebook",
    "second_text": "N14-2410-EU"
  },
  "tag_store": {
    "records": {
      "1": "HF-NB-00417",
      "2": "Harlow & Finch",
      "3": "CNF0412H7Q"
    }
  },
  "date_source": {
    "manufacture_date": "20100816",
    "first_use_date": "20100902"
  },
  "password_service": {
    "entries": [
      {"class": "A", "position": 1, "name": "Supervisor"},
      {"class": "A", "position": 0, "name": "User"},
      {"class": "B", "position": 0, "name": "Drive 1"},
      {"class": "B", "position": 1, "name": "Drive 2"}
    ],
    "state_signals": 1,
    "signal_after_change": true,
    "hash_cost": {"operations": 3, "memory_kib": 4096}
  },
  "cpu": {
    "cpuid": [
      {"leaf": "0x0", "eax": "0x0000000B", "ebx": "0x756D6953", "ecx": "0x55504364", "edx": "0x6574616C"},
      {"leaf": "0x1", "eax": "0x00020655", "ebx": "0x00100800", "ecx": "0x0298E3BF", "edx": "0xBFEBFBFF"},
      {"leaf": "0x2", "eax": "0x55035A01", "ebx": "0x00F0B2E4", "ecx": "0x00000000", "edx": "0x09CA212C"},
      {"leaf": "0x4", "subleaf": 0, "eax": "0x1C004121", "ebx": "0x01C0003F", "ecx": "0x0000003F", "edx": "0x00000000"},
      {"leaf": "0x4", "subleaf": 1, "eax": "0x1C004122", "ebx": "0x00C0003F", "ecx": "0x0000007F", "edx": "0x00000000"},
      {"leaf": "0x4", "subleaf": 2, "eax": "0x1C004143", "ebx": "0x01C0003F", "ecx": "0x000001FF", "edx": "0x00000000"},
      {"leaf": "0x4", "subleaf": 3, "eax": "0x1C03C163", "ebx": "0x02C0003F", "ecx": "0x00000FFF", "edx": "0x00000002"},
      {"leaf": "0x4", "subleaf": 4},
      {"leaf": "0x5", "eax": "0x00000040", "ebx": "0x00000040", "ecx": "0x00000003", "edx": "0x00001120"},
      {"leaf": "0x6", "eax": "0x00000007", "ebx": "0x00000002", "ecx": "0x00000001", "edx": "0x00000000"},
      {"leaf": "0xA", "eax": "0x07300403", "ebx": "0x00000000", "ecx": "0x00000000", "edx": "0x00000603"},
      {"leaf": "0xB", "subleaf": 0, "eax": "0x00000001", "ebx": "0x00000002", "ecx": "0x00000100", "edx": "0x00000000"},
      {"leaf": "0xB", "subleaf": 1, "eax": "0x00000004", "ebx": "0x00000004", "ecx": "0x00000201", "edx": "0x00000000"},
      {"leaf": "0x80000000", "eax": "0x80000008"},
      {"leaf": "0x80000001", "ecx": "0x00000001", "edx": "0x28100800"},
      {"leaf": "0x80000002", "eax": "0x756D6953", "ebx": "0x6574616C", "ecx": "0x6F4D2064", "edx": "0x656C6962"},
      {"leaf": "0x80000003", "eax": "0x6F725020", "ebx": "0x73736563", "ecx": "0x4020726F", "edx": "0x342E3220"},
      {"leaf": "0x80000004", "eax": "0x7A484730"},
      {"leaf": "0x80000006", "ecx": "0x01006040"},
      {"leaf": "0x80000007", "edx": "0x00000100"},
      {"leaf": "0x80000008", "eax": "0x00003024"}
    ],
    "msr": [
      {"index": "0x17", "value": "0x0010000000000000"},
      {"index": "0x3A", "value": "0x0000000000000005"},
      {"index": "0xCE", "value": "0x0000090070011200"},
      {"index": "0x198", "value": "0x0000000000001200"},
      {"index": "0x1A0", "value": "0x0000000000850089"}
    ],
    "mmio": []
  },
  "cmos": {
    "registers": {
      "0x00": "0x30", "0x02": "0x15", "0x04": "0x10", "0x06": "0x03",
      "0x07": "0x15", "0x08": "0x06", "0x09": "0x10",
      "0x0A": "0x26", "0x0B": "0x02", "0x0C": "0x00", "0x0D": "0x80",
      "0x0E": "0x00", "0x0F": "0x00", "0x32": "0x20"
    }
  },
  "memory_map": {
    "descriptor_size": 48,
    "regions": [
      {"type": "EfiConventionalMemory", "start": "0x0", "pages": 159, "attribute": "0xF"},
      {"type": "EfiReservedMemoryType", "start": "0x9F000", "pages": 1, "attribute": "0xF"},
      {"type": "EfiReservedMemoryType", "start": "0xE0000", "pages": 32, "attribute": "0xF"},
      {"type": "EfiConventionalMemory", "start": "0x100000", "pages": "0x3FD00", "attribute": "0xF"},
      {"type": "EfiBootServicesData", "start": "0x3FE00000", "pages": "0x1000", "attribute": "0xF"},
      {"type": "EfiBootServicesCode", "start": "0x40E00000", "pages": "0x800", "attribute": "0xF"},
      {"type": "EfiConventionalMemory", "start": "0x41600000", "pages": "0x7DA00", "attribute": "0xF"},
      {"type": "EfiRuntimeServicesCode", "start": "0xBF000000", "pages": "0x200", "attribute": "0x800000000000000F"},
      {"type": "EfiRuntimeServicesData", "start": "0xBF200000", "pages": "0x200", "attribute": "0x800000000000000F"},
      {"type": "EfiACPIMemoryNVS", "start": "0xBF400000", "pages": "0x100", "attribute": "0xF"},
      {"type": "EfiACPIReclaimMemory", "start": "0xBF500000", "pages": "0x40", "attribute": "0xF"},
      {"type": "EfiReservedMemoryType", "start": "0xBF540000", "pages": "0xAC0", "attribute": "0xF"},
      {"type": "EfiMemoryMappedIO", "start": "0xE0000000", "pages": "0x10000", "attribute": "0x8000000000000001"},
      {"type": "EfiMemoryMappedIO", "start": "0xFED1C000", "pages": 4, "attribute": "0x8000000000000001"},
      {"type": "EfiMemoryMappedIO", "start": "0xFFE00000", "pages": "0x200", "attribute": "0x8000000000000001"},
      {"type": "EfiConventionalMemory", "start": "0x100000000", "pages": "0x40000", "attribute": "0xF"}
    ]
  },
  "hobs": {
    "boot_mode": 0,
    "blocks": [
      {"type": 3, "data": "00000000000000000000000000000000 00000000 073c0000 0000100000000000 0000f0be00000000"},
      {"type": 4, "guid": "4D1BBC01-C483-4096-9D42-03052A4FBBC5", "data": "0100000000000000"},
      {"type": 4, "guid": "3C7E51A4-0B2D-4F8E-9A61-5D2C8B7F1E03", "data": "0100000002000000"}
    ]
  },
  "variables": [],
  "boot": {
    "factory_boots": 1
  },
  "cpu_info": {
    "capability_a": 1,
    "core_count": 2,
    "bus_clock": 533,
    "speed": 2400,
    "second_identifier": "0x11",
    "code_name": 5
  },
  "setup_value_sink": {},
  "legacy_bios": {
    "video_revision_dx": "0x3139",
    "video_revision_bx": "0x3234"
  },
  "revisions": {
    "ec_rev1": "0x02",
    "ec_rev2": "0x17",
    "nb_rev": "0x12",
    "sb_rev": "0x06"
  },
  "board": {
    "board_id": 1,
    "fab_id": 2
  }
})json";

}  // namespace

// Hands out the built-in profile as a document that callers can read but not change. To get a
// variant, copy it, edit the copy and convert that with ProfileFromJson. One object serves the
// whole program, so the reference stays valid until static objects are destroyed at exit.
// nlohmann::json sorts object keys by default, so iterating over it gives "battery" before "hii"
// whatever order the text uses; the order in which components start comes from ComponentTypes and
// not from this document.
const nlohmann::json& DefaultProfileJson() {
  // Parsing happens once, on the first call, and the language makes that first call thread-safe.
  // The parser is strict: a comment, a trailing comma or invalid UTF-8 in the text throws at run
  // time, not while compiling, so the accented French descriptions need this source saved as
  // UTF-8. Hexadecimal values are strings because JSON has no such number form. A repeated key
  // raises no error and the later value wins. Keep the equals sign: with braces, nlohmann::json
  // may wrap the document in a one-element array.
  static const nlohmann::json document = nlohmann::json::parse(kDefaultProfileText);
  // Returning a reference to a local is valid here because it is static, and it spares callers a
  // copy of the whole tree.
  return document;
}

// Converts the shared document anew on each call, so a caller owns the result and can alter it
// without affecting other boots. The second argument is a label in place of a path, since no file
// is involved. Some sections describe the same hardware and have to agree after an edit: the two
// data_hub ranges of type 5 cover 2 GiB each, 4 GiB together, and memory_map matches that with
// regions reaching 0xC0000000 (3 GiB) plus 0x40000 pages (1 GiB) from 0x100000000. The empty mmio
// list means that memory-mapped reads return 0 and are recorded as unknown until SetMmio adds a
// register.
Profile DefaultProfile() { return ProfileFromJson(DefaultProfileJson(), "<built-in profile>"); }

}  // namespace sim
