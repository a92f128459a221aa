#include "pages/identity_tags.h"

#include "setup/answer_packet.h"
#include "setup/dispatch.h"
#include "services/platform_protocols.h"
#include "services/services.h"
#include "setup/setup_data.h"
#include "format/memory_helpers.h"
#include "format/text_helpers.h"
#include "forms/string_tokens.h"

namespace {

// Module-wide state: set once at registration.
struct IdentityTagState {
  EFI_HII_PROTOCOL* Hii;
  EFI_HII_HANDLE HiiHandle;
  TagStoreProtocol* Store;  // null: the platform has no tag store
};
constinit IdentityTagState gTags{};

constexpr UINT16 kAssetTagKey = 144;      // record 1
constexpr UINT16 kOwnershipTagKey = 145;  // record 2
constexpr UINT32 kAssetTagRecord = 1;
constexpr UINT32 kOwnershipTagRecord = 2;

constexpr UINTN kTagCharacters = SetupField::IdentityTagSize / sizeof(CHAR16);  // 15
constexpr UINT8 kTagRoom = UINT8(kTagCharacters);
constexpr UINTN kTypedTagBuffer = kTagCharacters + 1;  // the 8-bit copy and its terminator

// A record's place in the setup record, in the order registration fills
// them, with the first Read size of that record.
struct TagField {
  UINT32 Record;
  UINTN Text;
  UINTN Present;
  UINT8 FirstReadSize;
};
constexpr TagField kTagFields[] = {
    {kOwnershipTagRecord, SetupField::IdentityTag2, SetupField::IdentityTag2Present, kTagRoom},
    {kAssetTagRecord, SetupField::IdentityTag1, SetupField::IdentityTag1Present, 0},
};

// A tag's status line and the tokens it is copied from, in refresh order.
struct TagStatusLine {
  UINT32 Record;
  STRING_REF Line;
  STRING_REF WhenSet;
  STRING_REF WhenEmpty;
};
constexpr TagStatusLine kStatusLines[] = {
    {kOwnershipTagRecord, 1118, 1119, 1120},
    {kAssetTagRecord, 1114, 1115, 1116},
};

// Copies a record's tag into its 30-byte field and sets its presence flag.
// The widened text gets a buffer with room for the terminator, so that a
// 15-character tag fills the field with none. A tag the store could not
// hand over (one longer than the 15 bytes, whose last Read leaves only the
// size it needs in the buffer) is empty, as the status line shows it.
VOID CopyTagToRecord(SETUP_DATA& Record, const TagField& Field) {
  CHAR8 Tag[kTagCharacters] = {};
  if (gTags.Store != nullptr &&
      IsError(FetchTagRecord(gTags.Store, Field.Record, Tag, Field.FirstReadSize, kTagRoom)))
    ZeroBytes(Tag, sizeof Tag);
  CHAR16 Wide[kTagCharacters + 1] = {};
  AsciiToUcsN(Tag, kTagCharacters, Wide);
  BsCopyMem(&Record.Bytes[Field.Text], Wide, SetupField::IdentityTagSize);
  UINT8 Present = 0;
  for (UINTN i = 0; i < kTagCharacters; ++i)
    if (Wide[i] != 0) Present = 1;
  Record.Bytes[Field.Present] = Present;
}

// The 8-bit copy of a typed tag, or false when it does not fit the store's
// 15 characters of 8 bits (it is then refused, never cut).
BOOLEAN NarrowTypedTag(const CHAR16* Typed, CHAR8 (&Tag)[kTypedTagBuffer], UINT8* Length) {
  const UINTN Characters = UcsLengthUpTo(Typed, kTagCharacters);
  if (Characters > kTagCharacters) return kFalse;
  for (UINTN i = 0; i < Characters; ++i)
    if (Typed[i] > 0xFF) return kFalse;
  NarrowText(Tag, UINT8(Characters), Typed);
  *Length = UINT8(Characters);
  return kTrue;
}

}  // namespace

VOID IdentityTagInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {
  if (Class != kMainPageClass) return;
  gTags.HiiHandle = HiiHandle;
  EFI_HII_PROTOCOL* Hii = Locate<EFI_HII_PROTOCOL>();
  if (Hii == nullptr) return;
  gTags.Hii = Hii;
  gTags.Store = Locate<TagStoreProtocol>();
  if (Locate<SettingStoreProtocol>() == nullptr) return;  // required, though none of its members is called

  // The copies in the setup record; written back only over a record that
  // was read (a stored record shorter than 1956 bytes reads as extended
  // with zeros, as the entry point extends it).
  SETUP_DATA Record{};
  if (!IsError(ReadSetupData(&Record))) {
    for (const TagField& Field : kTagFields) CopyTagToRecord(Record, Field);
    (void)WriteSetupData(Record);  // not examined: the copies are refreshed at the next start
  }

  IdentityTagRefresh();
  RegisterKeyRange(IdentityTagCallback, kAssetTagKey, kOwnershipTagKey);
}

EFI_STATUS FetchTagRecord(TagStoreProtocol* Store, UINT32 Index, CHAR8* Buffer, UINT8 FirstSize, UINT8 Room) {
  const EFI_STATUS First = Store->Read(Index, Buffer, FirstSize);
  const UINT8 Need = UINT8(Buffer[0]);
  const UINT8 Size = (First == EFI_BUFFER_TOO_SMALL && Need <= Room) ? Need : Room;
  return Store->Read(Index, Buffer, Size);
}

VOID IdentityTagRefresh() {
  if (gTags.Hii == nullptr) return;
  for (const TagStatusLine& Status : kStatusLines) {
    CHAR8 Tag[kTagCharacters + 1] = {};
    if (gTags.Store != nullptr) {
      UINT64 Out = 0;
      if (IsError(gTags.Store->Query(Status.Record, &Out))) continue;  // this line keeps its text
      if (IsError(gTags.Store->Read(Status.Record, Tag, kTagRoom))) Tag[0] = 0;  // a failed read is empty
    }
    const STRING_REF Source = Tag[0] != 0 ? Status.WhenSet : Status.WhenEmpty;
    CopyToken(Source, Status.Line, gTags.HiiHandle, gTags.Hii);
  }
}

EFI_STATUS EFIAPI IdentityTagCallback(EFI_FORM_CALLBACK_PROTOCOL* This, UINT16 Key,
                                      EFI_IFR_DATA_ARRAY* Data, EFI_HII_CALLBACK_PACKET** Packet) {
  CHAR16* Answer = NewAnswerPacket(Packet);
  if (Answer == nullptr) return EFI_SUCCESS;  // nothing is written that could not be reported
  SetAnswerLetter(Answer, u'D');

  CHAR8 Tag[kTypedTagBuffer] = {};
  UINT8 Length = 0;
  if (!NarrowTypedTag(DataArrayText(Data), Tag, &Length)) return EFI_SUCCESS;

  TagStoreProtocol* Store = Locate<TagStoreProtocol>();
  if (Store == nullptr) return EFI_SUCCESS;
  UINT64 Out = 0;
  (void)Store->Query(kOwnershipTagRecord, &Out);  // asked before every write; the answer is not used
  if (Locate<EFI_HII_PROTOCOL>() == nullptr) return EFI_SUCCESS;

  SetAnswerLetter(Answer, u'V');
  const UINT32 Record = Key == kAssetTagKey ? kAssetTagRecord : kOwnershipTagRecord;
  const EFI_STATUS Written = Store->Write(Record, Tag, UINT8(Length + 1));
  // Any failure, a refusal (ACCESS_DENIED) or a store that could not keep
  // the tag, means the tag was not saved.
  if (IsError(Written)) SetAnswerLetter(Answer, u'D');
  IdentityTagRefresh();
  return EFI_SUCCESS;
}
