// formc: compiles the setup form sets (formsets/*.vfr with their string
// files) into the HII resource-section payload of the driver's firmware file
// and a generated header. A fault in the sources is reported as
// "file:line: reason" with exit status 1, and no output is written then.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>

#include "byte_writer.h"
#include "compiler.h"

int main(int argc, char** argv) {
  CLI::App App{"formc: setup form-set compiler"};
  formc::CompileInputs Inputs;
  std::string PayloadPath, HeaderPath, FileGuidText = "00000000-0000-0000-0000-000000000000", FirmwareFilePath;
  App.add_option("formsets", Inputs.FormSetFiles, "form-set sources (.vfr)")->required();
  App.add_option("-I,--include", Inputs.IncludeDirs, "include directory");
  App.add_option("--tokens", Inputs.TokenDefinitions, "token definition file (#langdef, #token)")->required();
  App.add_option("--strings", Inputs.StringFiles, "string files (.uni)");
  App.add_option("--payload", PayloadPath, "write the HII resource-section payload here");
  App.add_option("--header", HeaderPath, "write the generated header here");
  App.add_option("--file-guid", FileGuidText, "GUID of the driver's firmware file, for the header");
  App.add_option("--firmware-file", FirmwareFilePath, "path of the firmware file, for the header");
  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& E) {
    const int Rc = App.exit(E);
    return Rc == 0 ? 0 : 2;
  }
  formc::HeaderOptions Options;
  if (!formc::ParseGuidText(FileGuidText, &Options.FileGuid)) {
    std::fprintf(stderr, "formc: --file-guid %s is not a GUID\n", FileGuidText.c_str());
    return 2;
  }
  Options.PayloadPath = PayloadPath;
  Options.FirmwareFilePath = FirmwareFilePath;

  try {
    const formc::Compilation C = formc::Compile(Inputs);
    std::vector<std::pair<std::filesystem::path, std::string>> Outputs;
    if (!PayloadPath.empty()) Outputs.emplace_back(PayloadPath, std::string(C.Payload.begin(), C.Payload.end()));
    if (!HeaderPath.empty()) Outputs.emplace_back(HeaderPath, formc::GenerateHeader(C, Options));
    formc::WriteOutputsAtomically(Outputs);
  } catch (const formc::CompileError& E) {
    std::fprintf(stderr, "%s\n", E.what());
    return 1;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "formc: %s\n", E.what());
    return 1;
  }
  return 0;
}
