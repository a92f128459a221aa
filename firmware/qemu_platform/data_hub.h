// A Framework data hub for the QEMU machine, which has none: records that
// drivers log with LogData, read back in logging order with GetNextRecord
// and a monotonic count (the first record has count 1; *MonotonicCount 0
// asks for the first, and after a record it holds the next one's count, or
// 0 after the last). The platform driver logs the memory array it knows;
// filter drivers are not supported.
#pragma once

#include "services/data_hub.h"
#include "services/efi_tables.h"
#include "services/guid_text.h"

namespace qemu_platform {

// Records at most, and data bytes at most per record: a driver cannot make
// the hub take unbounded pool.
inline constexpr UINTN kMaxRecords = 256;
inline constexpr UINT32 kMaxRecordData = 4096;

struct DataHub {
  EFI_DATA_HUB_PROTOCOL Protocol;  // first: the interface pointer is the hub's
  EFI_BOOT_SERVICES* Bs;
  EFI_DATA_RECORD_HEADER* Records[kMaxRecords];  // pool blocks, header then data
  UINTN Count;
};

// The producer of the hub's records: the QEMU machine's platform driver.
inline constexpr EFI_GUID kQemuPlatformProducerGuid = GuidFromText("E0929666-0173-49D0-8353-E77F70438B50");

// Fills the protocol's members; the hub holds no record yet.
void InitDataHub(DataHub* Hub, EFI_BOOT_SERVICES* Bs);

// Logs the memory array [0, Installed) as a memory subclass record
// (instance 1, sub-instance 1, record type 4: start and end address, the
// array link and partition width left 0). Installed is not 0.
EFI_STATUS LogMemoryArray(DataHub* Hub, UINT64 Installed);

// LogData: INVALID_PARAMETER for a null record GUID or producer, data null
// with a size, or data over kMaxRecordData; OUT_OF_RESOURCES when the hub
// holds kMaxRecords or the pool fails.
EFI_STATUS EFIAPI DataHubLogData(EFI_DATA_HUB_PROTOCOL* This, const EFI_GUID* DataRecordGuid,
                                 const EFI_GUID* ProducerName, UINT64 DataRecordClass, const VOID* RawData,
                                 UINT32 RawDataSize);
// GetNextRecord: INVALID_PARAMETER for a null count or record pointer,
// UNSUPPORTED with a filter event, NOT_FOUND for a count that names no
// record.
EFI_STATUS EFIAPI DataHubGetNextRecord(EFI_DATA_HUB_PROTOCOL* This, UINT64* MonotonicCount,
                                       EFI_EVENT* FilterDriver, EFI_DATA_RECORD_HEADER** Record);

}  // namespace qemu_platform
