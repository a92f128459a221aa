// realfw-export DUMP -o DOCUMENT [--report REPORT]: the real-firmware
// boot's dump as the export document (docs/REALFW.md). Exit 0 on success,
// 1 when the dump is malformed or a file cannot be written, 2 for a usage
// error. Files are written under a temporary name and renamed.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "sim/browser/boot_dump_document.h"

namespace {

// The temporary lies beside the target, so the rename stays within one directory and replaces an
// existing file in one step. The process id keeps simultaneous runs apart: out.json written by
// process 42 goes through out.json.tmp42.
bool WriteFile(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) std::filesystem::remove(temp, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"realfw-export: the real-firmware boot's dump as the export document"};
  std::string dump_path, out_path, report_path;
  app.add_option("dump", dump_path, "the dump (REALFW.DAT)")->required();
  app.add_option("-o,--output", out_path, "the document to write")->required();
  app.add_option("--report", report_path, "the report of written texts to write");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help as a ParseError too, with exit code 0. app.exit prints the help or the
    // error, and every nonzero code becomes 2.
    return app.exit(e) == 0 ? 0 : 2;
  }
  std::ifstream in(dump_path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "realfw-export: cannot read %s\n", dump_path.c_str());
    return 1;
  }
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string error;
  const auto dump = sim::browser::ParseBootDump(bytes, &error);
  // Each stage runs only if the one before gave a value, so error keeps the reason of the first
  // that failed.
  const auto doc = dump ? sim::browser::BootDumpDocument(*dump, &error) : std::nullopt;
  // Empty both when no report was asked for and when building it failed; the test below tells the
  // two apart by report_path.
  const auto report = doc && !report_path.empty() ? sim::browser::BootDumpReport(*dump, &error) : std::nullopt;
  if (!doc || (!report_path.empty() && !report)) {
    std::fprintf(stderr, "realfw-export: %s: %s\n", dump_path.c_str(), error.c_str());
    return 1;
  }
  // Both documents are complete before the first write, so a failed report leaves no output
  // behind. If only writing the report fails, the new document stays in place and the status is 1.
  if (!WriteFile(out_path, doc->dump(2) + "\n")) {
    std::fprintf(stderr, "realfw-export: cannot write %s\n", out_path.c_str());
    return 1;
  }
  if (report && !WriteFile(report_path, report->dump(2) + "\n")) {
    std::fprintf(stderr, "realfw-export: cannot write %s\n", report_path.c_str());
    return 1;
  }
  return 0;
}
