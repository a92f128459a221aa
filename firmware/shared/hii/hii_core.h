// The Framework (0.92) HII database: the members the setup driver calls
// (NewPack, NewString, GetString, the language lists, GetDefaultImage,
// UpdateForm at labels) and what they keep, as one freestanding core that
// both the simulator (sim/hii, through a thin host adapter) and the HII
// companion image on real firmware (firmware/hii_companion) build.
//
// What the database keeps per handle (one handle per NewPack, numbered from
// 1, never reused): the package list's GUID, the string packs as languages
// with texts indexed by token, at most one form set (the op-code stream of
// its form pack, with the op-codes that UpdateForm inserted kept per label),
// the variable packs (the form set's default images) and every other pack as
// it was given. Everything is copied at NewPack, so callers may free or
// reuse their buffers at once.
//
// Every member that needs more storage either gets all of it or returns
// EFI_OUT_OF_RESOURCES with the database unchanged.
//
// Decisions where the Framework leaves room (each member's comment below
// repeats the one that concerns it):
// - A token the language does not hold, or a token past the handle's
//   tokens, is NOT_FOUND for GetString; an unknown handle is
//   INVALID_PARAMETER for every member.
// - GetString with Raw FALSE drops the glyph-width control characters
//   U+FFF0 (narrow), U+FFF1 (wide) and U+FFF2 (non-breaking marker) and
//   returns every other character as stored; Raw TRUE returns the text
//   exactly as stored.
// - GetSecondaryLanguages: the handle's languages that do not occur in the
//   given primary text (a run of three-letter codes), in registration order.
// - GetDefaultImage: one pool block holding the list nodes and the packs;
//   the list ends with a closing node {Next null, Pack null}.
// - UpdateForm: insertions at a label follow the earlier insertions at that
//   label; a removal (AddData FALSE) removes the first DataCount op-codes
//   inserted at the label (all when fewer are there), and DataCount 0
//   removes every one; FormUpdate and FormValue are ignored.
#pragma once

#include "firmware/shared/hii/core_memory.h"
#include "services/hii.h"

namespace hii_core {

// The protocol's members, in slot order.
enum class HiiMember : UINT8 {
  NewPack,
  RemovePack,
  FindHandles,
  ExportDatabase,
  TestString,
  GetGlyph,
  GlyphToBlt,
  NewString,
  GetPrimaryLanguages,
  GetSecondaryLanguages,
  GetString,
  ResetStrings,
  GetLine,
  GetForms,
  GetDefaultImage,
  UpdateForm,
  GetKeyboardLayout,
};
inline constexpr size_t kHiiMemberCount = 17;

// A pack handed to NewPack: where it starts and how many bytes may be read
// from there (kUnknownExtent: trust the pack's length fields). For a string
// pack the extent covers the whole group up to and including its closing
// pack.
struct PackSource {
  const void* Data;
  size_t Readable;
};

// ---------------------------------------------------------------------------
// What the database keeps. The read side (the simulator's adapter, the
// image writer) reads these records directly; only the members below
// change them.
// ---------------------------------------------------------------------------

// One copy of a string pack's bytes, read as UCS-2 units from either
// parity: from offset 0 (the bytes themselves) and, only when some text
// lies at an odd offset, from offset 1. Identical packs (one string group
// given to several package lists) share one copy.
struct PackCopy {
  size_t Size;
  CHAR16* Even;  // (Size + 1) / 2 units
  CHAR16* Odd;   // (Size - 1) / 2 units, or null
};

// A text NewString wrote, kept by itself (not terminated).
struct WrittenText {
  CHAR16* Units;
  UINT32 Length;
  UINT32 Capacity;
};

// One language of a handle. The texts of the registered pack stay in its
// copy, so that registering allocates nothing per token; a text that
// NewString writes is kept by itself, in a block reused by later writes
// that fit.
struct Language {
  CHAR16 Code[3];
  CHAR16* Name;  // the printable name (not terminated), or null when empty
  UINT32 NameLength;
  UINT32 Attributes;
  const PackCopy* Pack;
  Array<UINT32> At;  // by token: 0 none, a pack offset, or kWritten | index into Written
  Array<WrittenText> Written;
};
// Marks an index into Language::Written; pack offsets stay below 16 MiB.
inline constexpr UINT32 kWritten = 0x80000000u;

// Op-codes placed at one label, kept apart from the registered stream so
// that an insertion costs only an append and a removal from the front only
// a step of Head (the bytes of removed op-codes are dropped once they are
// at least half of what is kept): each op-code costs the same whatever the
// label holds already.
struct InsertedOps {
  Array<UINT8> Bytes;
  Array<UINT32> Offsets;  // of every op-code in Bytes; those before Head are removed
  size_t Head;

  size_t Live() const { return Offsets.Count - Head; }
  const UINT8* Op(size_t I) const { return Bytes.Items + Offsets[I]; }  // I counts from 0, Head included
};

// A label id of the form set, with the index of its first LABEL op-code.
struct LabelSlot {
  EFI_FORM_LABEL Label;
  size_t Position;
  InsertedOps Inserted;
};

struct FormSet {
  Array<UINT8> Bytes;     // the form pack's op-codes, without the pack header
  Array<UINT32> Offsets;  // of every op-code in Bytes
  Array<LabelSlot> Labels;         // one per label id, sorted by id
  Array<UINT32> LabelPositions;    // every LABEL op-code, in stream order

  const UINT8* Op(size_t I) const { return Bytes.Items + Offsets[I]; }
};

struct Blob {
  UINT8* Bytes;
  size_t Size;
  UINT16 Type;  // other packs: the pack's type
};

struct Registration {
  EFI_HII_HANDLE Handle;
  BOOLEAN HasListGuid;
  EFI_GUID ListGuid;  // the GuidId of the NewPack call
  Array<Language> Languages;
  size_t TokenCount;  // tokens 0 .. TokenCount-1 exist in at least one language
  BOOLEAN HasFormSet;
  FormSet Form;
  Array<Blob> VariablePacks;  // whole packs, header included
  Array<Blob> OtherPacks;
};

struct Database;

// Runs after every call through the protocol, with its status.
using CallObserver = void (*)(void* Context, HiiMember Member, EFI_STATUS Status);

// The protocol instance with what finds its database again.
struct ProtocolBlock {
  static constexpr UINT64 kSignature = 0x65726f632d696968ull;  // "hii-core"
  EFI_HII_PROTOCOL Protocol;
  UINT64 Signature;
  Database* Owner;
};

struct Database {
  ProtocolBlock Block;
  Memory Mem;
  Array<Registration*> Registrations;  // handle h at index h - 1
  Array<PackCopy*> Copies;
  // The language GetString uses when given none; HasCurrent false: the
  // handle's first language.
  CHAR16 Current[3];
  BOOLEAN HasCurrent;
  CallObserver Observer;
  void* ObserverContext;
  void* User;  // free for whoever owns the database
};

// ---------------------------------------------------------------------------
// Life
// ---------------------------------------------------------------------------

// Makes an empty database over Mem, its protocol instance filled. The
// database must not move afterwards (the instance points into it).
void Init(Database* Db, const Memory& Mem);
// Releases all of the database's storage; it is empty (and usable) again.
void Destroy(Database* Db);

// The protocol instance; every slot holds an EFIAPI function. Members the
// driver does not use return UNSUPPORTED. A call whose This is no
// database's instance returns INVALID_PARAMETER.
EFI_HII_PROTOCOL* Protocol(Database* Db);
// The database whose Protocol() this is, or null.
Database* FromProtocol(const EFI_HII_PROTOCOL* Protocol);
void FillProtocol(EFI_HII_PROTOCOL* Protocol);  // hii_core_protocol.cpp

const Registration* Find(const Database* Db, EFI_HII_HANDLE Handle);

// ---------------------------------------------------------------------------
// The members
// ---------------------------------------------------------------------------

// Registers a package list {count, GuidId, pack pointers}. Packs: string
// packs (a pointer names the first pack of a group; the group runs to its
// closing pack), at most one form pack (FORM_SET first), variable packs,
// packs of other types kept as given. A string pack pointer lying inside a
// group already read from this list is skipped. Refused with
// INVALID_PARAMETER and no handle: a null pointer, a count of 0 or above
// 4096, a pack shorter than its header or longer than 16 MiB or running
// past its readable extent (Memory::Readable, if it knows the allocation),
// a string group without its closing pack within 256 packs, an offset or
// string running past its pack, a language code that is not three
// characters, a language given twice, a second form pack, a form pack not
// starting with FORM_SET, an op-code shorter than 2 or than its fixed
// fields, an op-code running past its pack, a variable pack whose name runs
// past it. OUT_OF_RESOURCES when handle 65535 is used, or when the storage
// fails (no handle either).
EFI_STATUS NewPack(Database* Db, const EFI_HII_PACKAGES* Packages, EFI_HII_HANDLE* Handle);
// The same over packs described with their extents.
EFI_STATUS NewPack(Database* Db, const EFI_GUID* GuidId, const PackSource* Packs, size_t Count,
                   EFI_HII_HANDLE* Handle);

// Language u"   " (three blanks) writes every language of the handle; a
// three-letter code writes that language only (NOT_FOUND if the handle
// has no such language, or no language at all). *Token 0 creates a new
// token, one past the handle's highest, returned in *Token (languages not
// written have no text for it); any other token is overwritten, or
// created under that number if the handle does not have it yet.
// INVALID_PARAMETER for a null language, token or text, or a text longer
// than 65535 characters; OUT_OF_RESOURCES past token 65535, or when the
// storage fails (no language changed).
EFI_STATUS NewString(Database* Db, const CHAR16* Language, EFI_HII_HANDLE Handle, STRING_REF* Token,
                     const CHAR16* Text);
// Language null (or three blanks): the current language (SetCurrentLanguage),
// else the named one (NOT_FOUND if the handle lacks it). *BufferLength in
// bytes: when it is smaller than the text with its terminator, or the
// buffer is null, BUFFER_TOO_SMALL with the size needed in *BufferLength.
// Otherwise the text is copied and *BufferLength is set to the bytes
// written, terminator included. NOT_FOUND for a token that the language
// does not hold. INVALID_PARAMETER for a null length.
EFI_STATUS GetString(Database* Db, EFI_HII_HANDLE Handle, STRING_REF Token, bool Raw,
                     const CHAR16* Language, UINTN* BufferLength, CHAR16* Buffer);
// A handed-out text (caller frees) of the handle's three-letter codes in
// registration order, e.g. u"engfra". NOT_FOUND when it has no language;
// OUT_OF_RESOURCES when the pool fails.
EFI_STATUS GetPrimaryLanguages(Database* Db, EFI_HII_HANDLE Handle, CHAR16** Text);
// A handed-out text of the handle's codes that do not occur among the
// three-letter codes of Primary (null: none is excluded). Succeeds with an
// empty text when every language is excluded; NOT_FOUND when the handle has
// no language.
EFI_STATUS GetSecondaryLanguages(Database* Db, EFI_HII_HANDLE Handle, const CHAR16* Primary,
                                 CHAR16** Text);
// The handle's variable packs, in registration order, in one handed-out
// block that the caller frees once: (n + 1) nodes {Next, Pack} then the
// packs; node i points to pack i and to node i + 1; the last node is {null,
// null}. Every mask returns the same defaults (the variable packs are the
// only defaults kept). NOT_FOUND without variable packs; INVALID_PARAMETER
// for a null list pointer.
EFI_STATUS GetDefaultImage(Database* Db, EFI_HII_HANDLE Handle, UINTN DefaultMask,
                           EFI_HII_VARIABLE_PACK_LIST** List);
// With FormSetUpdate 1 the form set's callback handle becomes
// FormCallbackHandle (also in the FORM_SET op-code's bytes). AddData TRUE
// appends DataCount op-codes (back to back after the 14-byte header) to
// those inserted at the label before; AddData FALSE removes the first
// DataCount op-codes inserted at the label, or all of them for DataCount
// 0. Each op-code inserted or removed costs the same, however many the
// label holds. The label is the first LABEL op-code of the form set with
// that id. Statuses: INVALID_PARAMETER for null data, an unknown handle, or
// bad op-codes (nothing changes); NOT_FOUND for a handle without a form
// set, or for a label the form set does not have (nothing changes), except
// that a call with FormSetUpdate 1 and AddData FALSE still re-points and
// succeeds; OUT_OF_RESOURCES when the storage fails (nothing changes).
EFI_STATUS UpdateForm(Database* Db, EFI_HII_HANDLE Handle, EFI_FORM_LABEL Label, bool AddData,
                      const EFI_HII_UPDATE_DATA* Data);

// ---------------------------------------------------------------------------
// Reading what the database keeps
// ---------------------------------------------------------------------------

// The language whose code is Code (three units), or null.
const Language* FindLanguage(const Registration& Reg, const CHAR16* Code);
// The language GetString uses for Requested (null or three blanks: the
// current language, else the first), or null.
const Language* ResolveLanguage(const Database* Db, const Registration& Reg, const CHAR16* Requested);
// The stored (raw) text of a token in a language, and its length; false
// when the language holds no text for it.
bool TokenText(const Language& L, size_t Token, const CHAR16** Text, size_t* Length);
// Whether the token's text is one NewString wrote (not the pack's own).
bool TokenWritten(const Language& L, size_t Token);
// The label slot of an id, or null.
const LabelSlot* FindLabel(const FormSet& Form, EFI_FORM_LABEL Label);

// The language GetString uses when given none: Code (three units) for every
// handle that has it, else the handle's first language; null: always the
// first.
void SetCurrentLanguage(Database* Db, const CHAR16* Code);

}  // namespace hii_core
