/*
 * Keeps an append-only list of logged records and hands them out by count. DataHubLogData copies
 * header and data into one pool block and appends its pointer; DataHubGetNextRecord looks it up at
 * count minus 1. LogMemoryArray builds its record and goes through the same logging path.
 * InitDataHub must run first, since it sets the boot services and the count that the others rely
 * on.
 */
#include "firmware/qemu_platform/data_hub.h"

namespace qemu_platform {

namespace {

EFI_STATUS EFIAPI RegisterFilter(EFI_DATA_HUB_PROTOCOL*, EFI_EVENT, EFI_TPL, UINT64, const EFI_GUID*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UnregisterFilter(EFI_DATA_HUB_PROTOCOL*, EFI_EVENT) { return EFI_UNSUPPORTED; }

// Undoes &Hub->Protocol, which holds only while that member is at offset 0.
DataHub* HubOf(EFI_DATA_HUB_PROTOCOL* This) { return reinterpret_cast<DataHub*>(This); }

}  // namespace

void InitDataHub(DataHub* Hub, EFI_BOOT_SERVICES* Bs) {
  Hub->Protocol = {DataHubLogData, DataHubGetNextRecord, RegisterFilter, UnregisterFilter};
  Hub->Bs = Bs;
  Hub->Count = 0;
}

EFI_STATUS EFIAPI DataHubLogData(EFI_DATA_HUB_PROTOCOL* This, const EFI_GUID* DataRecordGuid,
                                 const EFI_GUID* ProducerName, UINT64 DataRecordClass, const VOID* RawData,
                                 UINT32 RawDataSize) {
  if (This == nullptr || DataRecordGuid == nullptr || ProducerName == nullptr ||
      (RawData == nullptr && RawDataSize != 0) || RawDataSize > kMaxRecordData)
    return EFI_INVALID_PARAMETER;
  DataHub* Hub = HubOf(This);
  if (Hub->Count == kMaxRecords) return EFI_OUT_OF_RESOURCES;
  // Cannot wrap, as RawDataSize was limited above.
  const UINT32 Size = UINT32(sizeof(EFI_DATA_RECORD_HEADER)) + RawDataSize;
  VOID* Block = nullptr;
  if (IsError(Hub->Bs->AllocatePool(EfiBootServicesData, Size, &Block))) return EFI_OUT_OF_RESOURCES;
  auto* Header = static_cast<EFI_DATA_RECORD_HEADER*>(Block);
  // AllocatePool does not clear the block, so header fields not set below would hold leftovers.
  __builtin_memset(Header, 0, sizeof *Header);
  Header->Version = 0x0100;
  Header->HeaderSize = sizeof *Header;
  Header->RecordSize = Size;
  __builtin_memcpy(&Header->DataRecordGuid, DataRecordGuid, sizeof(EFI_GUID));
  __builtin_memcpy(&Header->ProducerName, ProducerName, sizeof(EFI_GUID));
  Header->DataRecordClass = DataRecordClass;
  // Index plus 1, so no record has count 0, which a reader uses to ask for the first.
  Header->LogMonotonicCount = Hub->Count + 1;
  if (RawDataSize != 0) __builtin_memcpy(Header + 1, RawData, RawDataSize);
  // Appended last: a failed allocation leaves the list as it was.
  Hub->Records[Hub->Count++] = Header;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DataHubGetNextRecord(EFI_DATA_HUB_PROTOCOL* This, UINT64* MonotonicCount,
                                       EFI_EVENT* FilterDriver, EFI_DATA_RECORD_HEADER** Record) {
  if (This == nullptr || MonotonicCount == nullptr || Record == nullptr) return EFI_INVALID_PARAMETER;
  if (FilterDriver != nullptr) return EFI_UNSUPPORTED;
  const DataHub* Hub = HubOf(This);
  // Record n (from 1) has count n: 0 asks for the first.
  const UINT64 Wanted = *MonotonicCount == 0 ? 1 : *MonotonicCount;
  // Also catches an empty hub, where 0 becomes 1 and exceeds Count. With two records, a reader
  // starting at 0 gets record 1 and count 2, then record 2 and count 0; it must stop there, or it
  // starts again.
  if (Wanted > Hub->Count) return EFI_NOT_FOUND;
  *Record = Hub->Records[Wanted - 1];
  *MonotonicCount = Wanted < Hub->Count ? Wanted + 1 : 0;
  return EFI_SUCCESS;
}

EFI_STATUS LogMemoryArray(DataHub* Hub, UINT64 Installed) {
  constexpr UINT32 kArrayAddressDataSize = 40;
  UINT8 Data[sizeof(EFI_SUBCLASS_TYPE1_HEADER) + kArrayAddressDataSize] = {};
  EFI_SUBCLASS_TYPE1_HEADER Header{};
  Header.Version = 0x10000;
  Header.HeaderSize = sizeof Header;
  Header.Instance = 1;
  Header.SubInstance = 1;
  Header.RecordType = MemoryRecord::ArrayStartAddress;
  __builtin_memcpy(Data, &Header, sizeof Header);
  // The end address is inclusive: 512 MiB gives 0x1FFFFFFF. An Installed of 0 would wrap to the
  // highest address.
  const UINT64 Range[2] = {0, Installed - 1};
  __builtin_memcpy(Data + sizeof Header + MemoryRecord::StartAddress, &Range[0], 8);
  __builtin_memcpy(Data + sizeof Header + MemoryRecord::EndAddress, &Range[1], 8);
  // Data may live on the stack because the hub logs a copy.
  return DataHubLogData(&Hub->Protocol, &kMemorySubClassGuid, &kQemuPlatformProducerGuid, EFI_DATA_RECORD_CLASS_DATA,
                        Data, sizeof Data);
}

}  // namespace qemu_platform
