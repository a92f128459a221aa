// The Framework data hub: records that platform drivers log, read back one
// by one with GetNextRecord and a monotonic count. Also the layout of the
// memory subclass records that the memory page reads.
#pragma once

#include "services/guid_text.h"

inline constexpr EFI_GUID kDataHubProtocolGuid = GuidFromText("AE80D021-618E-11D4-BCD7-0080C73C8881");

// The header of every data record.
struct EFI_DATA_RECORD_HEADER {
  UINT16 Version;
  UINT16 HeaderSize;
  UINT32 RecordSize;  // the whole record, header included
  EFI_GUID DataRecordGuid;
  EFI_GUID ProducerName;
  UINT64 DataRecordClass;
  UINT8 LogTime[16];  // an EFI_TIME
  UINT64 LogMonotonicCount;
};
static_assert(offsetof(EFI_DATA_RECORD_HEADER, RecordSize) == 4, "");
static_assert(offsetof(EFI_DATA_RECORD_HEADER, DataRecordGuid) == 8, "");
static_assert(offsetof(EFI_DATA_RECORD_HEADER, DataRecordClass) == 40, "");
static_assert(offsetof(EFI_DATA_RECORD_HEADER, LogMonotonicCount) == 64, "");
static_assert(sizeof(EFI_DATA_RECORD_HEADER) == 72, "");

inline constexpr UINT64 EFI_DATA_RECORD_CLASS_DATA = 0x0000000000000004;

// The header of a subclass record, after the record header.
struct EFI_SUBCLASS_TYPE1_HEADER {
  UINT32 Version;
  UINT32 HeaderSize;
  UINT16 Instance;
  UINT16 SubInstance;
  UINT32 RecordType;
};
static_assert(offsetof(EFI_SUBCLASS_TYPE1_HEADER, SubInstance) == 10, "");
static_assert(offsetof(EFI_SUBCLASS_TYPE1_HEADER, RecordType) == 12, "");
static_assert(sizeof(EFI_SUBCLASS_TYPE1_HEADER) == 16, "");

struct EFI_DATA_HUB_PROTOCOL {
  static constexpr const EFI_GUID& Guid = kDataHubProtocolGuid;
  EFI_STATUS(EFIAPI* LogData)(EFI_DATA_HUB_PROTOCOL* This, const EFI_GUID* DataRecordGuid,
                              const EFI_GUID* ProducerName, UINT64 DataRecordClass,
                              const VOID* RawData, UINT32 RawDataSize);
  // *MonotonicCount 0 asks for the first record; on success it holds the
  // count of the next record, or 0 after the last one.
  EFI_STATUS(EFIAPI* GetNextRecord)(EFI_DATA_HUB_PROTOCOL* This, UINT64* MonotonicCount,
                                    EFI_EVENT* FilterDriver, EFI_DATA_RECORD_HEADER** Record);
  EFI_STATUS(EFIAPI* RegisterFilterDriver)(EFI_DATA_HUB_PROTOCOL* This, EFI_EVENT FilterEvent,
                                           EFI_TPL FilterTpl, UINT64 FilterClass,
                                           const EFI_GUID* FilterDataRecordGuid);
  EFI_STATUS(EFIAPI* UnregisterFilterDriver)(EFI_DATA_HUB_PROTOCOL* This, EFI_EVENT FilterEvent);
};
static_assert(offsetof(EFI_DATA_HUB_PROTOCOL, GetNextRecord) == 8, "");

// ---------------------------------------------------------------------------
// Memory subclass records: record header, subclass header, then the data.
// ---------------------------------------------------------------------------
inline constexpr EFI_GUID kMemorySubClassGuid = GuidFromText("4E8F4EBB-64B9-4E05-9B18-4CFE49235097");

namespace MemoryRecord {
inline constexpr UINTN DataOffset = sizeof(EFI_DATA_RECORD_HEADER) + sizeof(EFI_SUBCLASS_TYPE1_HEADER);

inline constexpr UINT32 ArrayLink = 3;           // a memory device of an array
inline constexpr UINT32 ArrayStartAddress = 4;   // the address range of an array
inline constexpr UINT32 DeviceStartAddress = 5;  // the address range of a device

// Offsets in the record data, and the data each type needs at least.
inline constexpr UINTN LinkMemoryType = 72;  // UINT32
inline constexpr UINTN LinkSpeed = 80;       // UINT16, MHz
inline constexpr UINTN LinkDataSize = 82;
inline constexpr UINTN StartAddress = 0;  // UINT64
inline constexpr UINTN EndAddress = 8;    // UINT64, the last byte
inline constexpr UINTN ArrayDataSize = 16;
inline constexpr UINTN RowPosition = 56;
inline constexpr UINTN InterleavePosition = 57;
inline constexpr UINTN InterleaveDataDepth = 58;
inline constexpr UINTN DeviceDataSize = 59;
}  // namespace MemoryRecord
