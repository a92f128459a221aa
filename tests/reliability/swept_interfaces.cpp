// The members the service tap counts and fails (service_tap.h), with the
// error statuses each may answer as its interface publishes them. A member
// with no status is counted but never failed: it reports no status (CopyMem,
// RestoreTPL), or no status a valid call can get (FreePool of a block the
// pool handed out, SignalEvent).
//
// Statuses left out everywhere: NOT_FOUND from GetVariable, which means the
// variable is absent rather than that the call failed (the odd-size cases
// of variable_fault_test.cpp store and remove variables instead), and
// BUFFER_TOO_SMALL, which is an answer carrying the size needed rather than
// a failure a thunk could stand for. OUT_OF_RESOURCES of AllocatePool is
// the allocation sweeps' (allocation_sweep_test.cpp).
//
// A page that calls an interface no row describes adds its rows here: one
// SweptInterface with the interface's GUID and a TAP line for each function
// member. The service sweep reports an interface the driver obtains without
// a row (ServiceSweep.EveryInterfaceTheDriverObtainsIsSwept).
#include "services/data_hub.h"
#include "services/device_interfaces.h"
#include "services/disk_info.h"
#include "services/efi_protocols.h"
#include "services/guids.h"
#include "services/hii.h"
#include "services/legacy_bios.h"
#include "services/log_provider_protocol.h"
#include "services/memory_info.h"
#include "services/platform_protocols.h"
#include "services/processor_protocols.h"
#include "services/security_protocols.h"
#include "service_tap.h"

namespace reliability {
namespace {

#define TAP(Type, Member, ...) tap::Slot<&Type::Member>(#Member, {__VA_ARGS__})

constexpr EFI_STATUS kInvalid = EFI_INVALID_PARAMETER;
constexpr EFI_STATUS kNoMemory = EFI_OUT_OF_RESOURCES;
constexpr EFI_STATUS kNotFound = EFI_NOT_FOUND;
constexpr EFI_STATUS kDevice = EFI_DEVICE_ERROR;
// Int86 answers a BOOLEAN, not a status: TRUE, the carry flag set, is how
// an interrupt fails (the registers then stay as they were).
constexpr EFI_STATUS kCarrySet = 1;

std::vector<SweptInterface> Rows() {
  using BS = EFI_BOOT_SERVICES;
  using RT = EFI_RUNTIME_SERVICES;
  using HII = EFI_HII_PROTOCOL;
  using FV = EFI_FIRMWARE_VOLUME_PROTOCOL;
  return {
      // The two service tables come first (ServiceTap taps them at once).
      {"BootServices",
       std::nullopt,
       {TAP(BS, RaiseTPL), TAP(BS, RestoreTPL), TAP(BS, GetMemoryMap, kInvalid), TAP(BS, AllocatePool, kInvalid),
        TAP(BS, FreePool), TAP(BS, CreateEvent, kInvalid, kNoMemory), TAP(BS, SignalEvent),
        TAP(BS, InstallProtocolInterface, kNoMemory, kInvalid), TAP(BS, HandleProtocol, EFI_UNSUPPORTED, kInvalid),
        TAP(BS, RegisterProtocolNotify, kNoMemory, kInvalid),
        TAP(BS, LocateHandleBuffer, kNotFound, kNoMemory, kInvalid), TAP(BS, LocateProtocol, kNotFound, kInvalid),
        TAP(BS, InstallMultipleProtocolInterfaces, EFI_ALREADY_STARTED, kNoMemory, kInvalid), TAP(BS, CopyMem),
        TAP(BS, SetMem), TAP(BS, CreateEventEx, kInvalid, kNoMemory)}},
      {"RuntimeServices",
       std::nullopt,
       {TAP(RT, GetVariable, kDevice, kInvalid, EFI_SECURITY_VIOLATION),
        TAP(RT, GetNextVariableName, kDevice, kInvalid),
        TAP(RT, SetVariable, kInvalid, kNoMemory, kDevice, EFI_WRITE_PROTECTED, EFI_SECURITY_VIOLATION)}},

      // Firmware interfaces.
      {"EFI_HII_PROTOCOL",
       HII::Guid,
       {TAP(HII, NewPack, kNoMemory, kInvalid), TAP(HII, RemovePack, kNotFound, kInvalid),
        TAP(HII, FindHandles, kInvalid), TAP(HII, ExportDatabase, kInvalid), TAP(HII, TestString, kInvalid),
        TAP(HII, NewString, kNoMemory, kInvalid), TAP(HII, GetPrimaryLanguages, kNoMemory, kInvalid),
        TAP(HII, GetSecondaryLanguages, kNoMemory, kInvalid), TAP(HII, GetString, kNotFound, kInvalid),
        TAP(HII, ResetStrings, kInvalid), TAP(HII, GetForms, kNotFound, kInvalid),
        TAP(HII, GetDefaultImage, kNotFound, kNoMemory, kInvalid),
        TAP(HII, UpdateForm, kNotFound, kNoMemory, kInvalid)}},
      {"EFI_FIRMWARE_VOLUME_PROTOCOL",
       kFirmwareVolumeProtocolGuid,
       {TAP(FV, GetVolumeAttributes, kDevice),
        TAP(FV, ReadFile, kNotFound, kNoMemory, kDevice, EFI_ACCESS_DENIED),
        TAP(FV, ReadSection, kNotFound, kNoMemory, kDevice, EFI_ACCESS_DENIED)}},
      {"EFI_LOADED_IMAGE_PROTOCOL", kLoadedImageProtocolGuid, {TAP(EFI_LOADED_IMAGE_PROTOCOL, Unload, kInvalid)}},
      {"EFI_STATUS_CODE_PROTOCOL",
       kStatusCodeProtocolGuid,
       {TAP(EFI_STATUS_CODE_PROTOCOL, ReportStatusCode, kDevice)}},
      {"EFI_DATA_HUB_PROTOCOL",
       EFI_DATA_HUB_PROTOCOL::Guid,
       {TAP(EFI_DATA_HUB_PROTOCOL, LogData, kNoMemory, kInvalid),
        TAP(EFI_DATA_HUB_PROTOCOL, GetNextRecord, kNotFound, kInvalid),
        TAP(EFI_DATA_HUB_PROTOCOL, RegisterFilterDriver, EFI_ALREADY_STARTED),
        TAP(EFI_DATA_HUB_PROTOCOL, UnregisterFilterDriver, kNotFound)}},
      {"EFI_DISK_INFO_PROTOCOL",
       EFI_DISK_INFO_PROTOCOL::Guid,
       {TAP(EFI_DISK_INFO_PROTOCOL, Inquiry, kNotFound, kDevice), TAP(EFI_DISK_INFO_PROTOCOL, Identify, kNotFound, kDevice),
        TAP(EFI_DISK_INFO_PROTOCOL, SenseData, kNotFound, kDevice),
        TAP(EFI_DISK_INFO_PROTOCOL, WhichIde, EFI_UNSUPPORTED)}},
      {"EFI_DEVICE_PATH_PROTOCOL", kDevicePathProtocolGuid, {}},  // a path: nodes, no members
      {"EFI_LEGACY_BIOS_PROTOCOL", EFI_LEGACY_BIOS_PROTOCOL::Guid, {TAP(EFI_LEGACY_BIOS_PROTOCOL, Int86, kCarrySet)}},

      // The platform's interfaces.
      {"SettingStoreProtocol",
       SettingStoreProtocol::Guid,
       {TAP(SettingStoreProtocol, Get, kNotFound, kDevice), TAP(SettingStoreProtocol, Set, kDevice)}},
      {"ServiceDispatchProtocol",
       ServiceDispatchProtocol::Guid,
       {TAP(ServiceDispatchProtocol, Dispatch, kNotFound, EFI_UNSUPPORTED, kDevice)}},
      {"PlatformInfoProtocol", PlatformInfoProtocol::Guid, {}},  // records only
      {"MemoryInfoProtocol", MemoryInfoProtocol::Guid, {}},      // data only
      {"CpuInfoProtocol", CpuInfoProtocol::Guid, {TAP(CpuInfoProtocol, GetInfo, kNotFound, kDevice)}},
      {"SetupValueSinkProtocol", SetupValueSinkProtocol::Guid, {TAP(SetupValueSinkProtocol, Write, kDevice)}},
      {"FrequencyEntriesGate", kFrequencyEntriesGateProtocolGuid, {}},  // its presence is what counts
      {"VideoInfoReadyProtocol", VideoInfoReadyProtocol::Guid, {}},  // a marker
      {"VideoFeatureProtocol", VideoFeatureProtocol::Guid, {TAP(VideoFeatureProtocol, GetFlags, kDevice)}},
      // GetPresentMask answers a mask, no status.
      {"BatteryInfoProtocol",
       BatteryInfoProtocol::Guid,
       {TAP(BatteryInfoProtocol, GetPresentMask), TAP(BatteryInfoProtocol, GetStatus, kNotFound, kDevice),
        TAP(BatteryInfoProtocol, GetAdapter, kNotFound, kDevice),
        TAP(BatteryInfoProtocol, GetHealth, kNotFound, kDevice)}},
      // QueryFeature answers TRUE or FALSE, no status: counted, never failed.
      {"FeatureQueryProtocol", FeatureQueryProtocol::Guid, {TAP(FeatureQueryProtocol, QueryFeature)}},
      {"FeaturePresenceProtocol", FeaturePresenceProtocol::Guid, {}},  // its presence is what counts
      {"PlatformTextProtocol",
       PlatformTextProtocol::Guid,
       {TAP(PlatformTextProtocol, GetFirstText, kNotFound, kDevice),
        TAP(PlatformTextProtocol, GetSecondText, kNotFound, kDevice)}},
      {"TagStoreProtocol",
       TagStoreProtocol::Guid,
       {TAP(TagStoreProtocol, Query, kNotFound, kDevice), TAP(TagStoreProtocol, Read, kNotFound, kDevice, kInvalid),
        TAP(TagStoreProtocol, Write, EFI_ACCESS_DENIED, kNotFound, kDevice, kInvalid)}},
      {"DateSourceProtocol",
       DateSourceProtocol::Guid,
       {TAP(DateSourceProtocol, FirstUseDate, kDevice, kInvalid),
        TAP(DateSourceProtocol, ManufactureDate, kDevice, kInvalid)}},
      {"LogProviderProtocol",
       LogProviderProtocol::Guid,
       {TAP(LogProviderProtocol, GetEntries, EFI_UNSUPPORTED, kNotFound, kDevice),
        TAP(LogProviderProtocol, Clear, EFI_UNSUPPORTED, kDevice)}},
  };
}

#undef TAP

}  // namespace

const std::vector<SweptInterface>& SweptInterfaces() {
  static const std::vector<SweptInterface> rows = Rows();
  return rows;
}

}  // namespace reliability
