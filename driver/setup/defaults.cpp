#include "setup/defaults.h"

#include "services/pool_buffer.h"
#include "setup/setup_data.h"

namespace {

constexpr UINTN kVariablePackHeaderSize = sizeof(EFI_HII_VARIABLE_PACK);

// A form set has at most one variable pack per 16-bit variable id: a list
// that links back into itself ends there instead of keeping the walk going.
constexpr UINTN kMostVariablePacks = 0x10000;

// Packs may sit at any alignment: their fields are read byte by byte.
UINT32 ReadU32(const UINT8* At) {
  return UINT32(At[0]) | UINT32(At[1]) << 8 | UINT32(At[2]) << 16 | UINT32(At[3]) << 24;
}
UINT16 ReadU16(const UINT8* At) { return UINT16(At[0] | At[1] << 8); }

// The first VariableId-0 pack of the list. The walk looks only at nodes
// whose Next is set: the HII database ends every list with a closing node
// {Next null, Pack null}, so every pack of a form set is examined and the
// closing node is not.
const UINT8* FindOwnVariablePack(const EFI_HII_VARIABLE_PACK_LIST* Node) {
  for (UINTN Seen = 0; Node != nullptr && Node->NextVariablePack != nullptr && Seen < kMostVariablePacks;
       Node = Node->NextVariablePack, ++Seen) {
    const auto* Pack = reinterpret_cast<const UINT8*>(Node->VariablePack);
    if (Pack == nullptr) continue;
    if (ReadU16(Pack + offsetof(EFI_HII_VARIABLE_PACK, VariableId)) == 0) return Pack;
  }
  return nullptr;
}

}  // namespace

VOID MergeSetupDefaults(EFI_HII_PROTOCOL* Hii, EFI_HII_HANDLE HiiHandle) {
  EFI_HII_VARIABLE_PACK_LIST* List = nullptr;
  if (IsError(Hii->GetDefaultImage(Hii, HiiHandle, EFI_IFR_FLAG_DEFAULT_MASK, &List))) return;
  const PoolBuffer ListOwner(List);

  const UINT8* Pack = FindOwnVariablePack(List);
  if (Pack == nullptr) return;

  // Only a pack carrying exactly one record is merged; neither the
  // variable's GUID nor its name is compared.
  const UINT64 Length = ReadU32(Pack + offsetof(EFI_HII_PACK_HEADER, Length));
  const UINT64 NameLength = ReadU32(Pack + offsetof(EFI_HII_VARIABLE_PACK, VariableNameLength));
  if (Length < kVariablePackHeaderSize + NameLength) return;
  if (Length - kVariablePackHeaderSize - NameLength != kSetupDataSize) return;

  const UINT8* Data = Pack + kVariablePackHeaderSize + NameLength;
  for (UINTN i = 0; i < kSetupDataSize; ++i) SetupBuffer.Bytes[i] |= Data[i];
}
