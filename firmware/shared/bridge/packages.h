// The UEFI package list of a translated Framework form set: its form package
// and one string package per language of the registration.
//
// String packages: the Framework language codes become RFC 4646 tags
// (eng -> "en-US", fra -> "fr-FR", a few more in the table, any other code
// as it stands); token n is string id n. A token a language lacks takes the
// text of the first language that has it (as the Framework browser shows a
// missing text); the glyph-width controls U+FFF0 to U+FFF2 are dropped and
// other control characters shown as blanks, as the Framework browser does.
// After the tokens, from the translation's StringBase, the bridge's own
// strings (translate.h: the language's name, the default stores' names, the
// answers, the composed prompts).
//
// Freestanding; storage through the core's Memory.
#pragma once

#include "firmware/shared/bridge/translate.h"

namespace bridge {

// The tag of a Framework language code (three units), terminated; at most
// 7 characters.
struct LanguageTag {
  char Text[8];
};
LanguageTag TagOf(const CHAR16* Code);

enum class Parts : UINT8 { FormsAndStrings, StringsOnly };

// The package list {header with ListGuid, the form package (FormsAndStrings
// only), a string package per language, the end package} into *Out (its
// old content dropped). OUT_OF_RESOURCES when the storage fails;
// BAD_BUFFER_SIZE when a string package would pass 16 MiB.
EFI_STATUS BuildPackageList(const hii_core::Memory& M, const hii_core::Registration& Reg, const Translation& T,
                            const EFI_GUID& ListGuid, Parts What, hii_core::Array<UINT8>* Out);

// One string package into Out (appended): the one BuildPackageList writes
// for language L of the registration.
EFI_STATUS AppendStringPackage(const hii_core::Memory& M, const hii_core::Registration& Reg, const Translation& T,
                               const hii_core::Language& L, hii_core::Array<UINT8>* Out);

// The text string id Id has in language L's package (UCS-2 units and a
// terminator) into *Out, its old content dropped: for updating one string
// of a published package. False when the package has no text for the id,
// or the storage fails.
bool PublishedText(const hii_core::Memory& M, const hii_core::Registration& Reg, const Translation& T,
                   const hii_core::Language& L, size_t Id, hii_core::Array<UINT8>* Out);

}  // namespace bridge
