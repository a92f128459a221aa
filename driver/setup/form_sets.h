// The driver's six form sets as the rest of the driver sees them: the page
// classes, the record each form pack is matched against, and the callback
// record its form-callback interface is installed from. Registration fills
// in the HII handles; the pages and the dispatcher read them.
#pragma once

#include "services/hii.h"

// The Class of a registered form set: 1 (the main page), 2, 4, 8, 16 or 32.
using PageClass = UINT16;

// A page initialiser of the string-initialisation table.
using StringInitFunction = VOID (*)(EFI_HII_HANDLE HiiHandle, PageClass Class);

inline constexpr UINTN kSetupFormSetCount = 6;
inline constexpr PageClass kMainPageClass = 1;

// A form-callback interface followed by the identity of its form set; the
// dispatcher reads Class and SubClass from the record it is called through.
struct FormCallbackRecord {
  EFI_FORM_CALLBACK_PROTOCOL Interface;
  UINT16 Class;
  UINT16 SubClass;
};

// What a form pack is matched against. FormSetGuid null matches any GUID;
// FormCallback null installs no callback interface. HiiHandle is 0 until
// the form set is registered.
struct FormSetInfo {
  const EFI_GUID* FormSetGuid;
  FormCallbackRecord* FormCallback;
  UINT16 Class;
  UINT16 SubClass;
  EFI_HII_HANDLE HiiHandle;
};

// The driver's six form sets, Class 1, 2, 4, 8, 16, 32 (record 0 is the
// main page), each with its own callback record.
extern FormSetInfo SetupFormSetInfo[kSetupFormSetCount];
