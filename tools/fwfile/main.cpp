// fwfile: packs the driver's firmware file: a PE32 section with the image
// (when one is given) and a free-form sub-type GUID section with the HII
// resource payload, whose first 16 bytes are the section's sub-type GUID.
// Writes the file under a temporary name and renames it only on success.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "../formc/byte_writer.h"
#include "sim/fv/ffs.h"

namespace {

// False means the file could not be opened. An empty file gives true and an empty vector, so
// callers check the length themselves.
bool ReadAll(const std::string& Path, std::vector<uint8_t>* Out) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) return false;
  Out->assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

// Exit codes: 0 for success, 1 when an input or the output fails, 2 for a bad command line.
int main(int argc, char** argv) {
  CLI::App App{"fwfile: firmware file packer"};
  std::string NameText, Pe32Path, PayloadPath, OutPath;
  App.add_option("--name", NameText, "GUID naming the file")->required();
  App.add_option("--pe32", Pe32Path, "PE32+ image for the PE32 section");
  App.add_option("--freeform-guid", PayloadPath, "payload of the free-form sub-type GUID section")->required();
  App.add_option("-o,--output", OutPath, "firmware file to write")->required();
  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& E) {
    // CLI11 reports a help request as a ParseError too; exit prints the text and returns 0 for it,
    // while its various error codes all become 2.
    return App.exit(E) == 0 ? 0 : 2;
  }
  EFI_GUID Name;
  if (!formc::ParseGuidText(NameText, &Name)) {
    std::fprintf(stderr, "fwfile: --name %s is not a GUID\n", NameText.c_str());
    return 2;
  }
  sim::FfsFile File{Name, sim::kFvFileTypeDriver, 0, {}};
  if (!Pe32Path.empty()) {
    sim::FfsSection S{sim::kSectionPe32, {}};
    if (!ReadAll(Pe32Path, &S.data)) {
      std::fprintf(stderr, "fwfile: cannot read %s\n", Pe32Path.c_str());
      return 1;
    }
    // The length test comes first so that an empty or one-byte file is not indexed. Only the two
    // signature bytes are examined here.
    if (S.data.size() < 2 || S.data[0] != 'M' || S.data[1] != 'Z') {
      std::fprintf(stderr, "fwfile: %s is not a PE image\n", Pe32Path.c_str());
      return 1;
    }
    File.sections.push_back(std::move(S));
  }
  sim::FfsSection Payload{sim::kSectionFreeformSubtypeGuid, {}};
  if (!ReadAll(PayloadPath, &Payload.data)) {
    std::fprintf(stderr, "fwfile: cannot read %s\n", PayloadPath.c_str());
    return 1;
  }
  // Exactly 16 bytes pass: a GUID with no data behind it.
  if (Payload.data.size() < 16) {
    std::fprintf(stderr, "fwfile: %s is too short to start with its sub-type GUID\n", PayloadPath.c_str());
    return 1;
  }
  File.sections.push_back(std::move(Payload));
  // The output is opened only after both inputs are read and the whole file is built in memory, so
  // a bad input leaves no temporary file.
  const std::vector<uint8_t> Bytes = sim::BuildFfsFile(File);
  // The temporary name sits next to the output, which keeps the rename within one directory, and
  // the process id keeps parallel runs apart: a.ffs with process 4711 gives a.ffs.tmp4711.
  const std::string Temp = OutPath + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream Out(Temp, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
    if (!Out) {
      std::error_code Ignored;
      // The error_code overload does not throw on a failed removal, so the message and exit code
      // below still follow.
      std::filesystem::remove(Temp, Ignored);
      std::fprintf(stderr, "fwfile: cannot write %s\n", OutPath.c_str());
      return 1;
    }
  }
  std::error_code Ec;
  // On POSIX this replaces an existing output in one step; until then the old file stays
  // untouched.
  std::filesystem::rename(Temp, OutPath, Ec);
  if (Ec) {
    std::filesystem::remove(Temp, Ec);
    std::fprintf(stderr, "fwfile: cannot write %s\n", OutPath.c_str());
    return 1;
  }
  return 0;
}
