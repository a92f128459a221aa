// Serial-port labels of the class-2 page: " (Disabled)" after every port
// the serial-port driver reports disabled, the PCI port's location after
// its label.
#include "page_test_support.h"

using page_test::PageBoot;

namespace {

constexpr STRING_REF kPortA = 1487, kPortB = 1488, kPortC = 1489, kPciPort = 1491;

// Both arguments are pasted in as raw JSON, so an array, an object or a bare null works without
// extra quoting. The enabled list runs in the order A, B, C, PCI.
std::string SerialPatch(const std::string& enabled, const std::string& location) {
  return R"({"serial_ports": {"enabled": )" + enabled + R"(, "pci_location": )" + location + "}}";
}

struct Labels {
  std::string a, b, c, pci;
};

Labels LabelsOf(PageBoot& boot) {
  return {boot.Text(2, kPortA), boot.Text(2, kPortB), boot.Text(2, kPortC), boot.Text(2, kPciPort)};
}

// Compares label by label, without stopping at the first mismatch, so one run shows each port that
// differs.
void ExpectLabels(PageBoot& boot, const Labels& want) {
  const Labels got = LabelsOf(boot);
  EXPECT_EQ(got.a, want.a);
  EXPECT_EQ(got.b, want.b);
  EXPECT_EQ(got.c, want.c);
  EXPECT_EQ(got.pci, want.pci);
}

TEST(SerialPortPage, TheBuiltInNotebookMarksCom3AndLocatesThePciPort) {
  PageBoot b;
  ExpectLabels(b, {"Serial Port A (COM1)", "Serial Port B (COM2)", "Serial Port C (COM3) (Disabled)",
                   "PCI Serial Port (Pci Dev22,Func3)"});
}

TEST(SerialPortPage, EachDisabledPortGetsTheSuffixAndThePciPortBothAppendices) {
  PageBoot only_b(SerialPatch("[true, false, true, true]", R"({"device": 22, "function": 3})"));
  ExpectLabels(only_b, {"Serial Port A (COM1)", "Serial Port B (COM2) (Disabled)", "Serial Port C (COM3)",
                        "PCI Serial Port (Pci Dev22,Func3)"});

  // With both appendices the location comes before the suffix. Device 31 and function 7 are the
  // highest numbers PCI allows, so this also covers the upper edge of the accepted range.
  PageBoot pci_off(SerialPatch("[true, true, true, false]", R"({"device": 31, "function": 7})"));
  EXPECT_EQ(pci_off.Text(2, kPciPort), "PCI Serial Port (Pci Dev31,Func7) (Disabled)");

  // No PCI serial port location: the port's label gets only what its
  // enabled byte says.
  PageBoot no_location(SerialPatch("[true, true, true, false]", "null"));
  // The two spaces are intended: the port's own text ends in a space, and the suffix begins with
  // one.
  EXPECT_EQ(no_location.Text(2, kPciPort), "PCI Serial Port  (Disabled)");
}

// Variables the serial-port driver did not leave: every port counts as
// enabled, and no location is appended.
TEST(SerialPortPage, UnreadableVariablesLeaveTheLabelsAsTheyAre) {
  PageBoot b(R"({"serial_ports": null})");
  ExpectLabels(b, {"Serial Port A (COM1)", "Serial Port B (COM2)", "Serial Port C (COM3)", "PCI Serial Port "});
}

TEST(SerialPortPage, ShortVariablesCountTheMissingBytesAsEnabledAndNoLocation) {
  // The single byte 00 covers port A only and disables it; B, C and the PCI port have no byte and
  // stay enabled. The location holds just 0x16, device 22, with no function byte, so nothing is
  // appended.
  PageBoot b(R"({"serial_ports": null, "variables": [
      {"name": "SerialPortsEnabledVar", "guid": "560BF58A-1E0D-4D7E-953F-2980A261E031", "attributes": 6, "data": "00"},
      {"name": "PciSerialPortsLocationVar", "guid": "560BF58A-1E0D-4D7E-953F-2980A261E031", "attributes": 6,
       "data": "16"}]})");
  ExpectLabels(b, {"Serial Port A (COM1) (Disabled)", "Serial Port B (COM2)", "Serial Port C (COM3)",
                   "PCI Serial Port "});
}

TEST(SerialPortPage, OversizedVariablesAreNotRead) {
  // Each variable is one byte too long: five bytes for four ports, three for device and function.
  // If the leading bytes were used anyway, every port would show as disabled and the PCI label
  // would name Dev22,Func3.
  PageBoot b(R"({"serial_ports": null, "variables": [
      {"name": "SerialPortsEnabledVar", "guid": "560BF58A-1E0D-4D7E-953F-2980A261E031", "attributes": 6,
       "data": "0000000000"},
      {"name": "PciSerialPortsLocationVar", "guid": "560BF58A-1E0D-4D7E-953F-2980A261E031", "attributes": 6,
       "data": "160300"}]})");
  ExpectLabels(b, {"Serial Port A (COM1)", "Serial Port B (COM2)", "Serial Port C (COM3)", "PCI Serial Port "});
}

}  // namespace
