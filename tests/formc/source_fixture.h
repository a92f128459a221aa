// Small form-set sources in a temporary directory: a token definition file,
// English and French string files and a form set whose body the test
// writes, laid out so that line numbers are known.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "compiler.h"

namespace formc_test {

namespace fs = std::filesystem;

inline std::string ReadText(const fs::path& P) {
  std::ifstream In(P, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

inline void WriteText(const fs::path& P, const std::string& Text) {
  std::ofstream Out(P, std::ios::binary | std::ios::trunc);
  Out << Text;
}

inline const char kTokens[] =
    "#langdef eng \"English\"\n"
    "#langdef fra \"Fran\xC3\xA7" "ais\"\n"
    "#token STR_TITLE 10\n";

inline const char kEnglish[] =
    "#string STR_TITLE #language eng \"Title\"\n"
    "#string STR_HELP  #language eng \"Help\"\n"
    "#string STR_A     #language eng \"A\"\n";

inline const char kFrench[] =
    "#string STR_TITLE #language fra \"Titre\"\n"
    "#string STR_HELP  #language fra \"Aide\"\n"
    "#string STR_A     #language fra \"A\"\n";

// The body starts on line 13. The variable holds 1956 bytes; the struct
// runs two bytes past it so that faults at its end can be written.
inline constexpr int kBodyLine = 13;

inline std::string FormSet(const std::string& Body, int Class = 1) {
  return "typedef struct {\n"                                     // 1
         "  UINT8  A;\n"                                          // 2   offset 0
         "  UINT8  B;\n"                                          // 3   offset 1
         "  UINT16 W;\n"                                          // 4   offsets 2-3
         "  CHAR16 Name[8];\n"                                    // 5   offsets 4-19
         "  UINT8  Pad[1935];\n"                                  // 6   offsets 20-1954
         "  UINT16 Cross;\n"                                      // 7   offsets 1955-1956
         "  UINT8  Beyond;\n"                                     // 8   offset 1957
         "} DATA;\n"                                              // 9
         "formset guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, title = STRING_TOKEN(STR_TITLE), help = "
         "STRING_TOKEN(STR_HELP), class = " + std::to_string(Class) + ",\n"  // 10
         "  varstore DATA, varid = 0, name = Setup, guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, size = 1956;\n"  // 11
         "  form formid = 1, title = STRING_TOKEN(STR_TITLE);\n" +  // 12
         Body +
         "  endform;\n"
         "endformset;\n";
}

struct Sources {
  std::string Body;
  std::string Second = "";  // a second form set (u.vfr), whole
  std::string MoreTokens = "", MoreEnglish = "", MoreFrench = "";
  std::string WholeFirst = "";  // replaces t.vfr entirely
};

class SourceDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char Template[] = "/tmp/formc-test-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Dir = Template;
  }
  void TearDown() override {
    std::error_code Ignored;
    fs::remove_all(Dir, Ignored);
  }

  formc::CompileInputs Write(const Sources& S) {
    WriteText(Dir / "tokens.def", std::string(kTokens) + S.MoreTokens);
    WriteText(Dir / "strings.eng.uni", std::string(kEnglish) + S.MoreEnglish);
    WriteText(Dir / "strings.fra.uni", std::string(kFrench) + S.MoreFrench);
    WriteText(Dir / "t.vfr", S.WholeFirst.empty() ? FormSet(S.Body) : S.WholeFirst);
    formc::CompileInputs In;
    In.TokenDefinitions = Dir / "tokens.def";
    In.StringFiles = {Dir / "strings.eng.uni", Dir / "strings.fra.uni"};
    In.FormSetFiles = {Dir / "t.vfr"};
    std::error_code Ignored;
    fs::remove(Dir / "u.vfr", Ignored);
    if (!S.Second.empty()) {
      WriteText(Dir / "u.vfr", S.Second);
      In.FormSetFiles.push_back(Dir / "u.vfr");
    }
    return In;
  }

  fs::path Dir;
};

}  // namespace formc_test
