#include "pages/serial_ports.h"

#include "services/device_interfaces.h"
#include "services/services.h"
#include "format/format.h"
#include "format/text_helpers.h"
#include "forms/string_tokens.h"
#include "forms/token_text.h"

namespace {

constexpr UINTN kWorkBufferCharacters = 1024 / sizeof(CHAR16);

// The two working buffers: the label as read, the location as formatted.
struct SerialPortPage {
  CHAR16 Label[kWorkBufferCharacters];
  CHAR16 Location[kWorkBufferCharacters];
};
constinit SerialPortPage gSerial{};

constexpr PageClass kSerialPortPageClass = 2;
constexpr UINTN kLabelRoom = 512;  // bytes offered to GetString
constexpr CHAR16 kDisabledSuffix[] = u" (Disabled)";

constexpr STRING_REF kLegacyPortLabels[kLegacySerialPortCount] = {1487, 1488, 1489};
constexpr STRING_REF kPciPortLabel = 1491;
constexpr UINTN kPciPortEnabledByte = 3;

// What the serial-port driver left. Variables that cannot be read, or the
// bytes a short one lacks, count as enabled; a location that cannot be read
// whole is not shown.
struct SerialPortFacts {
  UINT8 Enabled[kSerialPortsEnabledSize];
  UINT8 Location[kPciSerialLocationSize];  // device, function
  BOOLEAN LocationKnown;
};

SerialPortFacts ReadSerialPortFacts();
VOID AppendToLabel(EFI_HII_PROTOCOL* Hii, EFI_HII_HANDLE HiiHandle, STRING_REF Token,
                   const CHAR16* Location, BOOLEAN Disabled);

}  // namespace

VOID SerialPortPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {
  if (Class != kSerialPortPageClass) return;
  const SerialPortFacts Facts = ReadSerialPortFacts();
  EFI_HII_PROTOCOL* Hii = Locate<EFI_HII_PROTOCOL>();
  if (Hii == nullptr) return;

  for (UINTN Port = 0; Port < kLegacySerialPortCount; ++Port)
    if (Facts.Enabled[Port] == 0) AppendToLabel(Hii, HiiHandle, kLegacyPortLabels[Port], nullptr, kTrue);

  gSerial.Location[0] = 0;
  if (Facts.LocationKnown)
    (void)FormatUcsN(gSerial.Location, kWorkBufferCharacters, u"(Pci Dev%d,Func%d)",
                     UINT64(Facts.Location[0]), UINT64(Facts.Location[1]));
  AppendToLabel(Hii, HiiHandle, kPciPortLabel, gSerial.Location,
                Facts.Enabled[kPciPortEnabledByte] == 0 ? kTrue : kFalse);
}

namespace {

SerialPortFacts ReadSerialPortFacts() {
  SerialPortFacts Facts{};
  for (UINT8& Byte : Facts.Enabled) Byte = 1;
  UINT32 Attributes = 0;  // returned, not used
  UINTN Size = sizeof Facts.Enabled;
  if (IsError(GetVariable(kSerialPortsEnabledName, kSerialPortsVariableGuid, &Attributes, &Size,
                          Facts.Enabled)))
    for (UINT8& Byte : Facts.Enabled) Byte = 1;

  Size = sizeof Facts.Location;
  Facts.LocationKnown =
      !IsError(GetVariable(kPciSerialLocationName, kSerialPortsVariableGuid, nullptr, &Size,
                           Facts.Location)) &&
      Size == sizeof Facts.Location;
  return Facts;
}

// Reads the label (raw, 512 bytes), appends the location and " (Disabled)"
// as asked, and writes it back. A label that cannot be read stays as it is.
// The label holds at most 256 characters as read, so the 512 of the buffer
// leave room for both suffixes.
VOID AppendToLabel(EFI_HII_PROTOCOL* Hii, EFI_HII_HANDLE HiiHandle, STRING_REF Token,
                   const CHAR16* Location, BOOLEAN Disabled) {
  static_assert(kLabelRoom / sizeof(CHAR16) + 1 + 20 + sizeof kDisabledSuffix / sizeof(CHAR16) <=
                    kWorkBufferCharacters,
                "the label, the longest location and the suffix fit the buffer");
  if (IsError(ReadTokenText(Hii, HiiHandle, Token, kTrue, gSerial.Label, kLabelRoom))) return;
  if (Location != nullptr) (void)UcsAppend(gSerial.Label, Location);
  if (Disabled) (void)UcsAppend(gSerial.Label, kDisabledSuffix);
  WriteTokenText(Hii, HiiHandle, Token, gSerial.Label);
}

}  // namespace
