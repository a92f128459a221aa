// The SATA controllers of the chipset and the drives on their ports.
#include "sim/platform/sata.h"

#include <cstring>
#include <set>

#include "services/guids.h"
#include "sim/boot.h"

namespace sim {
namespace {

// Start indexes this table with the SataMode value, so the order here must match that enum's.
constexpr uint16_t kModeBits[] = {0x0000, 0x0040, 0x0080};  // IDE, AHCI, RAID: address map bits 7:6
constexpr size_t kSataModeOffset = 322;                      // "Setup": 0 IDE, 2 RAID, other AHCI
constexpr uint32_t kIdePorts = 6;
constexpr uint32_t kMaxPort = 31;
// The largest count that 28 bits hold, 268435455 sectors.
constexpr uint64_t kMax28BitSectors = 0x0FFFFFFF;

// Identify words are stored low byte first, so word 49 occupies bytes 98 and 99.
void PutWord(std::array<uint8_t, kIdentifyDataSize>& d, size_t word, uint16_t value) {
  d[2 * word] = uint8_t(value);
  d[2 * word + 1] = uint8_t(value >> 8);
}

// Text fields hold two characters a word, the first in the high byte.
void PutText(std::array<uint8_t, kIdentifyDataSize>& d, size_t word, size_t length, const std::string& text) {
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = i < text.size() ? uint8_t(text[i]) : ' ';
    // Flipping the lowest bit of i swaps the two characters of a word: "SIM1" lies in memory as
    // "IS1M". Shorter texts are padded with spaces and longer ones cut; length must be even, or
    // the last character would land past the field.
    d[2 * word + (i ^ 1)] = c;
  }
}

void Append(std::vector<uint8_t>& path, std::initializer_list<uint8_t> node) { path.insert(path.end(), node); }

// Builds the path as raw bytes. The third and fourth byte of a node give its length, low byte
// first, and must match the number of bytes listed, or a walk goes astray. An IDE path comes to 12
// + 6 + 8 + 4 = 30 bytes, the others to 32.
std::vector<uint8_t> BuildDevicePath(SataMode mode, const SataDrive& drive, const SataComponent::Where& w) {
  std::vector<uint8_t> path;
  Append(path, {ACPI_DEVICE_PATH, ACPI_DP, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});  // PCI root 0
  Append(path, {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, w.function, kSataPciDevice});
  // The IDE node takes channel and device from Place, including the profile's overrides. The SATA
  // node takes the port itself, so a channel override changes what WhichIde answers but not this
  // path.
  if (mode == SataMode::Ide)
    Append(path, {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, 8, 0, uint8_t(w.channel), uint8_t(w.device), 0, 0});
  else
    Append(path, {MESSAGING_DEVICE_PATH, MSG_SATA_DP, 10, 0, uint8_t(drive.port), uint8_t(drive.port >> 8),
                  0xFF, 0xFF, 0, 0});
  Append(path, {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return path;
}

SataMode ModeFromSetup(Boot& boot) {
  const auto setup = boot.variables().Data(u"Setup", kSetupVariableGuid);
  // Byte 322 exists only when the variable has at least 323 bytes; a missing or shorter one gives
  // AHCI.
  if (!setup || setup->size() <= kSataModeOffset) return SataMode::Ahci;
  switch ((*setup)[kSataModeOffset]) {
    case 0: return SataMode::Ide;
    case 2: return SataMode::Raid;
    default: return SataMode::Ahci;
  }
}

}  // namespace

std::array<uint8_t, kIdentifyDataSize> BuildIdentifyData(const SataDrive& drive) {
  std::array<uint8_t, kIdentifyDataSize> d{};
  // Given bytes replace the built data entirely: the rest stays zero and no checksum is added.
  // ParseDrive limits them to 512 bytes, which keeps this copy inside the array.
  if (drive.identify_data) {
    std::memcpy(d.data(), drive.identify_data->data(), drive.identify_data->size());
    return d;
  }
  using namespace IdentifyWord;
  PutWord(d, General, drive.atapi ? 0x85C0 : 0x0040);  // ATAPI: CD-ROM class, removable
  // Derived from the port, so drives differ in serial number: port 3 gives "SIM1003".
  PutText(d, 10, 20, "SIM" + std::to_string(1000 + drive.port));  // serial number
  PutText(d, 23, 8, "1.00");                                      // firmware revision
  PutText(d, Model, kIdentifyModelLength, drive.model);
  PutWord(d, 49, drive.atapi ? 0x0F00 : 0x2F00);  // DMA, LBA, IORDY
  PutWord(d, SataCapabilities, drive.sata_capabilities);
  PutWord(d, SataFeatures, drive.sata_features);
  PutWord(d, 79, drive.sata_features);  // enabled as supported
  PutWord(d, 80, 0x01F0);               // ATA/ATAPI-4 to -8
  // Bit 14 is the fixed one that marks this word as valid in the ATA standard. The same value goes
  // into word 86, so 48-bit addressing shows as both supported and enabled.
  const uint16_t command_set2 = uint16_t(0x4000 | (drive.lba48 ? kIdentifyAddress48 : 0));
  PutWord(d, CommandSet2, command_set2);
  PutWord(d, 86, command_set2);
  if (!drive.atapi) {
    // A larger drive reports the 28-bit maximum here: 0x10000000 sectors become 0x0FFFFFFF, and
    // the true count appears only in the four 48-bit words. ATAPI drives get no sector count.
    const uint64_t sectors28 = drive.sectors < kMax28BitSectors ? drive.sectors : kMax28BitSectors;
    PutWord(d, Sectors28, uint16_t(sectors28));
    PutWord(d, Sectors28 + 1, uint16_t(sectors28 >> 16));
    if (drive.lba48)
      for (size_t i = 0; i < 4; ++i) PutWord(d, Sectors48 + i, uint16_t(drive.sectors >> (16 * i)));
  }
  // Word 255: signature 0xA5 and the checksum that makes all bytes sum to 0.
  d[510] = 0xA5;
  // Must come after the last word is set, since later changes would break the checksum. If the
  // first 511 bytes sum to 0x3C, the last byte becomes 0xC4.
  uint8_t sum = 0;
  for (size_t i = 0; i < 511; ++i) sum = uint8_t(sum + d[i]);
  d[511] = uint8_t(0 - sum);
  return d;
}

// Works out the PCI function, channel and device from port and mode, then applies the profile's
// overrides. In IDE mode port 3 gives function 2, channel 1, device 1, and port 5 gives function
// 5, channel 1, device 0. In the other modes the channel is the port and the device is the
// configured which_ide_device.
SataComponent::Where SataComponent::Place(SataMode mode, const SataDrive& drive, uint32_t which_ide_device) {
  Where w;
  if (mode == SataMode::Ide) {
    // Ports 0 to 3 on the first controller (primary master, secondary
    // master, primary slave, secondary slave), 4 and 5 the second one's masters.
    const bool second = drive.port >= 4;
    w.function = second ? 5 : 2;
    w.channel = second ? drive.port - 4 : drive.port % 2;
    w.device = second ? 0 : drive.port / 2;
  } else {
    w.function = 2;
    w.channel = drive.port;
    w.device = which_ide_device;
  }
  // The overrides come last and work one by one, so a profile can change the channel and keep the
  // computed function.
  if (drive.function) w.function = *drive.function;
  if (drive.channel) w.channel = *drive.channel;
  if (drive.device) w.device = *drive.device;
  return w;
}

void SataComponent::Start(Boot& boot) {
  // "Setup" is read once, here, so it must be in the variable store before this component starts.
  // Afterwards mode_ is a concrete mode, which the kModeBits lookup needs.
  mode_ = config_.mode == SataMode::FromSetup ? ModeFromSetup(boot) : config_.mode;
  // An address map from the profile replaces the mode's bits entirely, so it may disagree with
  // mode_.
  boot.cpu().SetMmio(config_.configuration_window + kSataAddressMapOffset, 2,
                     config_.address_map.value_or(kModeBits[static_cast<int>(mode_)]));
  for (const SataDrive& description : config_.drives) {
    // Place would put port 6 on channel 2, which an IDE controller with two channels does not
    // have.
    if (mode_ == SataMode::Ide && description.port >= kIdePorts) continue;  // no such port in IDE mode
    // Allocated one by one because the boot and the driver keep pointers into a Drive; growing
    // drives_ moves only the owning pointers.
    auto drive = std::make_unique<Drive>();
    drive->description = description;
    drive->where = Place(mode_, description, config_.which_ide_device);
    drive->identify = BuildIdentifyData(description);
    // A path from the profile wins even when it is empty, and an empty one means that
    // InstallDrives leaves the device path out.
    const std::vector<uint8_t> path = description.device_path.value_or(BuildDevicePath(mode_, description, drive->where));
    // Rounds up to units of eight bytes: the 30 bytes of an IDE path take four units, with two
    // zero bytes left over.
    drive->path.assign((path.size() + 7) / 8, 0);
    if (!path.empty()) std::memcpy(drive->path.data(), path.data(), path.size());
    drive->instance.protocol.Interface = mode_ == SataMode::Ide ? kDiskInfoIdeInterfaceGuid : kDiskInfoAhciInterfaceGuid;
    drive->instance.protocol.Inquiry = Inquiry;
    drive->instance.protocol.Identify = Identify;
    drive->instance.protocol.SenseData = SenseData;
    drive->instance.protocol.WhichIde = WhichIde;
    // The interface members get only the protocol pointer and reach their drive through this link.
    drive->instance.drive = drive.get();
    drives_.push_back(std::move(drive));
  }
  // The drives are complete by now, so the callback only installs them, either at once or when the
  // controllers connect.
  boot.Offer("DiskInfoProtocol", [this, &boot] {
    if (config_.disk_info_at_connect)
      boot.WhenControllersConnect([this, &boot] { InstallDrives(boot); });
    else
      InstallDrives(boot);
  });
}

void SataComponent::InstallDrives(Boot& boot) {
  for (auto& d : drives_) {
    // Both interfaces share the drive's handle. The path goes on first, so it is already there
    // when DiskInfo appears.
    if (!d->path.empty()) boot.InstallProtocol(kDevicePathProtocolGuid, d->path.data(), &d->handle);
    boot.InstallProtocol(kDiskInfoProtocolGuid, &d->instance.protocol, &d->handle);
  }
}

namespace {

// A member's line in the boot's platform calls; the drive is named by its port.
EFI_STATUS Logged(const char* member, const SataDrive& drive, nlohmann::ordered_json arguments,
                  nlohmann::ordered_json answer, EFI_STATUS status) {
  // Callers may pass an empty {}, which is a JSON null; indexing it with a key turns it into an
  // object.
  arguments["port"] = drive.port;
  ActiveCallLog(member).Add({"DiskInfoProtocol", member, std::move(arguments), std::move(answer), status});
  return status;
}

}  // namespace

// SATA drives answer no SCSI inquiry and keep no sense data here.
EFI_STATUS EFIAPI SataComponent::Inquiry(EFI_DISK_INFO_PROTOCOL* This, VOID*, UINT32*) {
  // The cast from This requires protocol to stay the first member of Instance.
  return Logged("Inquiry", reinterpret_cast<Instance*>(This)->drive->description, {}, {}, EFI_UNSUPPORTED);
}
EFI_STATUS EFIAPI SataComponent::SenseData(EFI_DISK_INFO_PROTOCOL* This, VOID*, UINT32*, UINT8*) {
  return Logged("SenseData", reinterpret_cast<Instance*>(This)->drive->description, {}, {}, EFI_UNSUPPORTED);
}

// Follows the usual UEFI size handshake: a caller offering 256 bytes gets BUFFER_TOO_SMALL and 512
// in *size, with no data written, and can call again with enough room.
EFI_STATUS EFIAPI SataComponent::Identify(EFI_DISK_INFO_PROTOCOL* This, VOID* data, UINT32* size) {
  const Drive& d = *reinterpret_cast<Instance*>(This)->drive;
  // Captured before *size is overwritten, so the log keeps the size the caller offered, or null
  // for a null pointer.
  nlohmann::ordered_json arguments = {{"size", size ? nlohmann::ordered_json(*size) : nlohmann::ordered_json()}};
  EFI_STATUS status = EFI_SUCCESS;
  // The order decides the answer: a drive set to fail reports DEVICE_ERROR even for a small
  // buffer, and a null data pointer is an error only once the size is sufficient, so a caller may
  // ask for the size without a buffer.
  if (size == nullptr) status = EFI_INVALID_PARAMETER;
  else if (d.description.identify_fails) status = EFI_DEVICE_ERROR;
  else if (*size < kIdentifyDataSize) {
    *size = kIdentifyDataSize;
    status = EFI_BUFFER_TOO_SMALL;
  } else if (data == nullptr) {
    status = EFI_INVALID_PARAMETER;
  } else {
    std::memcpy(data, d.identify.data(), kIdentifyDataSize);
    *size = kIdentifyDataSize;
  }
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  // In these two cases size is known to be non-null.
  if (status == EFI_SUCCESS || status == EFI_BUFFER_TOO_SMALL) answer["size"] = *size;
  return Logged("Identify", d.description, std::move(arguments), std::move(answer), status);
}

EFI_STATUS EFIAPI SataComponent::WhichIde(EFI_DISK_INFO_PROTOCOL* This, UINT32* channel, UINT32* device) {
  const Drive& d = *reinterpret_cast<Instance*>(This)->drive;
  // Both pointers are checked before either is written, so a refused call changes nothing.
  if (channel == nullptr || device == nullptr) return Logged("WhichIde", d.description, {}, {}, EFI_INVALID_PARAMETER);
  *channel = d.where.channel;
  *device = d.where.device;
  return Logged("WhichIde", d.description, {}, {{"channel", *channel}, {"device", *device}}, EFI_SUCCESS);
}

namespace {

// A device path given as bytes must let a walk by node lengths end inside
// it: at an end node, or at a node too short to step over (length below 4,
// where a walk has to stop).
void CheckDevicePath(const ProfileNode& node, const std::vector<uint8_t>& path) {
  size_t at = 0;
  while (true) {
    // The loop keeps at within the path, so this subtraction cannot wrap. Four bytes must remain
    // before the header is read below.
    if (path.size() - at < kDevicePathNodeHeader) node.Fail("the device path has no end node inside its bytes");
    // The top bit of the type is ignored, so 0x7F and 0xFF both count as an end type.
    const uint8_t type = path[at] & 0x7F, subtype = path[at + 1];
    // The length is stored low byte first: 0C 00 means 12.
    const size_t length = path[at + 2] | path[at + 3] << 8;
    if (length < kDevicePathNodeHeader || (type == END_DEVICE_PATH_TYPE && subtype == END_ENTIRE_DEVICE_PATH_SUBTYPE))
      return;
    // Checked before stepping, which keeps at from passing the end. A length is at least 4 here,
    // so the walk moves forward and finishes.
    if (length > path.size() - at) node.Fail("a device path node runs past the path's bytes");
    at += length;
  }
}

SataDrive ParseDrive(const ProfileNode& node) {
  node.ExpectObject({"port", "model", "sectors", "lba48", "atapi", "sata_capabilities", "sata_features",
                     "identify_fails", "identify_data", "device_path", "function", "channel", "device"});
  SataDrive d;
  d.port = uint32_t(node["port"].Unsigned(kMaxPort));
  if (auto v = node.Optional("model")) {
    d.model = v->String();
    // Counts bytes, not characters, so a character that UTF-8 encodes in two bytes uses two of the
    // 40.
    if (d.model.size() > kIdentifyModelLength) v->Fail("a model text holds at most 40 bytes");
  }
  if (auto v = node.Optional("sectors")) d.sectors = v->Uint<uint64_t>();
  // The default depends on sectors, which must be read first: 0x0FFFFFFF leaves it off, 0x10000000
  // turns it on. An explicit "lba48" then overrides it, also against the count.
  d.lba48 = d.sectors > kMax28BitSectors;
  if (auto v = node.Optional("lba48")) d.lba48 = v->Bool();
  if (auto v = node.Optional("atapi")) d.atapi = v->Bool();
  if (auto v = node.Optional("sata_capabilities")) d.sata_capabilities = v->Uint<uint16_t>();
  if (auto v = node.Optional("sata_features")) d.sata_features = v->Uint<uint16_t>();
  if (auto v = node.Optional("identify_fails")) d.identify_fails = v->Bool();
  if (auto v = node.Optional("identify_data")) {
    d.identify_data = v->Bytes();
    if (d.identify_data->size() > kIdentifyDataSize) v->Fail("IDENTIFY data holds at most 512 bytes");
  }
  if (auto v = node.Optional("device_path")) {
    d.device_path = v->Bytes();
    // Empty bytes skip the check, since they ask for a drive without a device path.
    if (!d.device_path->empty()) CheckDevicePath(*v, *d.device_path);
  }
  if (auto v = node.Optional("function")) d.function = v->Uint<uint8_t>();
  if (auto v = node.Optional("channel")) d.channel = v->Uint<uint32_t>();
  if (auto v = node.Optional("device")) d.device = v->Uint<uint32_t>();
  return d;
}

SataConfig ParseSata(const ProfileNode& node) {
  node.ExpectObject({"mode", "drives", "address_map", "configuration_window", "which_ide_device", "disk_info"});
  SataConfig config;
  if (auto map = node.Optional("address_map")) config.address_map = map->Uint<uint16_t>();
  if (auto window = node.Optional("configuration_window")) {
    // The upper limit and the multiple together leave only bases such as 0xE0000000; 0xE0100000 is
    // refused.
    config.configuration_window = window->Unsigned(0xF0000000);
    if (config.configuration_window % 0x10000000 != 0)
      window->Fail("the window's base is a multiple of 256 MiB (0x10000000) below 4 GiB");
  }
  if (auto device = node.Optional("which_ide_device")) config.which_ide_device = device->Uint<uint32_t>();
  if (auto when = node.Optional("disk_info")) {
    const std::string w = when->String();
    if (w != "at_start" && w != "at_connect") when->Fail("expected \"at_start\" or \"at_connect\", got \"" + w + "\"");
    config.disk_info_at_connect = w == "at_connect";
  }
  if (auto mode = node.Optional("mode")) {
    const std::string m = mode->String();
    if (m == "ide") config.mode = SataMode::Ide;
    else if (m == "ahci") config.mode = SataMode::Ahci;
    else if (m == "raid") config.mode = SataMode::Raid;
    else if (m == "setup") config.mode = SataMode::FromSetup;
    else mode->Fail("expected \"ide\", \"ahci\", \"raid\" or \"setup\", got \"" + m + "\"");
  }
  if (auto drives = node.Optional("drives")) {
    std::set<uint32_t> ports;
    for (const auto& item : drives->Items()) {
      config.drives.push_back(ParseDrive(item));
      // Ports must be unique because the call log tells drives apart by port. The error is placed
      // on the later drive's field.
      if (!ports.insert(config.drives.back().port).second) item["port"].Fail("another drive has this port");
    }
  }
  return config;
}

}  // namespace

// The first function parses the section into a std::any and the second builds the component from
// it, so the type ParseSata returns and the one named in ComponentConfig must stay the same.
ComponentType SataComponentType() {
  return {"sata", [](const ProfileNode& node) -> std::any { return ParseSata(node); },
          [](const std::any& config) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<SataComponent>(ComponentConfig<SataConfig>(config));
          }};
}

}  // namespace sim
