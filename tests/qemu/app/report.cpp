/*
 * Builds short text lines in a fixed buffer and sends them to one output channel, counting passed
 * and failed checks on the way. Checks, infos, debug texts and the closing line all go through
 * ReportLine to Emit, which picks the channel. The channel, boot name and counts live in gReport,
 * so ReportInit has to run first: until then Emit has no channel and drops its text.
 */
#include "report.h"

namespace {

struct ReportState {
  EFI_SERIAL_IO_PROTOCOL* Serial;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
  const char* Boot;
  UINTN Passed;
  UINTN Failed;
};
constinit ReportState gReport{};

VOID Emit(const char* Bytes, UINTN Length) {
  if (gReport.Serial != nullptr) {
    // Write takes the size by pointer and may store the count written there, so it gets a local
    // copy.
    UINTN Size = Length;
    (void)gReport.Serial->Write(gReport.Serial, &Size, Bytes);
    return;
  }
  if (gReport.ConOut == nullptr) return;
  CHAR16 Wide[64];
  UINTN Used = 0;
  for (UINTN I = 0; I < Length; ++I) {
    // Going through UINT8 stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
    Wide[Used++] = CHAR16(UINT8(Bytes[I]));
    // Flushes at 63 characters to leave the last slot for the terminator; 150 bytes go out as 63,
    // 63 and 24.
    if (Used == 63 || I + 1 == Length) {
      Wide[Used] = 0;
      (void)gReport.ConOut->OutputString(gReport.ConOut, Wide);
      Used = 0;
    }
  }
}

// Control characters as \n, \r or ?, so that a text stays on one line.
VOID AppendEscaped(Text& Line, const char* Message) {
  for (; *Message != 0; ++Message) {
    const char Ch = *Message;
    if (Ch == '\n') {
      Line.S("\\n");
    } else if (Ch == '\r') {
      Line.S("\\r");
    } else if (UINT8(Ch) < 0x20 || UINT8(Ch) > 0x7E) {
      Line.C('?');
    } else {
      Line.C(Ch);
    }
  }
}

VOID Result(const char* Name, const char* Verdict, const Text& Detail) {
  Text Line;
  Line.S("RESULT ").S(gReport.Boot).C(' ').S(Name).C(' ').S(Verdict);
  if (Detail.Len != 0) Line.C(' ').S(Detail.Buf);
  ReportLine(Line);
}

}  // namespace

Text& Text::C(char Value) {
  // Len stops at 255, so the terminator always fits and Buf stays a valid C string.
  if (Len + 1 < sizeof(Buf)) {
    Buf[Len++] = Value;
    Buf[Len] = 0;
  }
  return *this;
}

Text& Text::S(const char* Value) {
  if (Value == nullptr) return S("(null)");
  for (; *Value != 0; ++Value) C(*Value);
  return *this;
}

Text& Text::U(UINT64 Value) {
  // Digits come out lowest first and are emitted backwards; the largest UINT64 has 20.
  char Digits[21];
  UINTN N = 0;
  do {
    Digits[N++] = char('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (N > 0) C(Digits[--N]);
  return *this;
}

Text& Text::X(UINT64 Value, UINTN MinDigits) {
  char Digits[16];
  UINTN N = 0;
  do {
    Digits[N++] = "0123456789ABCDEF"[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  while (N < MinDigits && N < sizeof(Digits)) Digits[N++] = '0';
  S("0x");
  while (N > 0) C(Digits[--N]);
  return *this;
}

VOID ReportInit(EFI_SYSTEM_TABLE* SystemTable) {
  gReport.ConOut = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(SystemTable->ConOut);
  VOID* Serial = nullptr;
  if (!IsError(SystemTable->BootServices->LocateProtocol(&app_guids::kSerialIo, nullptr, &Serial)))
    gReport.Serial = static_cast<EFI_SERIAL_IO_PROTOCOL*>(Serial);
  gReport.Boot = "boot";
}

VOID ReportSetBoot(const char* Boot) { gReport.Boot = Boot; }

VOID ReportLine(const Text& Line) {
  // A line of its own even when the firmware left the cursor mid-line.
  Emit("\r\n", 2);
  Emit(Line.Buf, Line.Len);
  Emit("\r\n", 2);
}

VOID Check(const char* Name, bool Ok, const Text& Detail) {
  ++(Ok ? gReport.Passed : gReport.Failed);
  Result(Name, Ok ? "PASS" : "FAIL", Detail);
}

VOID Info(const char* Name, const Text& Detail) { Result(Name, "INFO", Detail); }

VOID ReportDebugText(const char* Head, const char* Tail, UINTN Length) {
  Text Line;
  Line.S("DEBUG ").S(gReport.Boot).C(' ');
  AppendEscaped(Line, Head);
  // An empty tail means the head already holds the whole text.
  if (Tail[0] != 0) AppendEscaped(Line.S("..."), Tail);
  Line.S(" (").U(Length).S(" chars)");
  ReportLine(Line);
}

UINTN ReportPassed() { return gReport.Passed; }
UINTN ReportFailed() { return gReport.Failed; }

VOID ReportDone(UINTN EarlierPassed, UINTN EarlierFailed) {
  Text Line;
  Line.S("DONE passed=").U(EarlierPassed + gReport.Passed).S(" failed=").U(EarlierFailed + gReport.Failed);
  ReportLine(Line);
}
