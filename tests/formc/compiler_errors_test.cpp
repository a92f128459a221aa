// The compiler's answer to faulty sources: a table of small sources, each
// with one fault, and the "file:line: reason" it must produce; through the
// command line the same faults give exit status 1 and leave every output
// as it was.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#include "diagnostics.h"
#include "source_fixture.h"

namespace {

using namespace formc_test;

// Feeds one table of faulty sources to the compiler by two routes: formc::Compile inside the test
// process, where the fault must arrive as a CompileError, and the formc executable, where it must
// arrive as an exit status and text on stderr. Cases builds the table, Case::Files turns a row
// into Sources, and the fixture's Write puts them on disk and returns the inputs for either route.
// Sources and outputs share the directory Dir, so the tests that check outputs set up or clear
// them before the call. A last test drives the output writer directly.
std::string ReplaceFirst(std::string S, const std::string& From, const std::string& To) {
  const size_t At = S.find(From);
  if (At != std::string::npos) S.replace(At, From.size(), To);
  return S;
}

// The colons on both sides make the number match whole: an expected ":1: " is not found in a
// message that says ":12: ".
std::string Line(int N) { return ":" + std::to_string(N) + ": "; }

// Rows are filled by position, so the order of the members matters: a row that needs MoreFrench
// must pass empty strings for Second, MoreTokens and MoreEnglish first. Members left out stay
// empty. A row with WholeFirst leaves Body empty, because the whole of t.vfr then comes from
// WholeFirst.
struct Case {
  const char* Name;
  std::string Body;          // statements of form 1 in t.vfr
  std::string Expected;      // "file:line: reason" (a substring of the message)
  std::string Second = "";   // a second form set (u.vfr), whole
  std::string MoreTokens = "", MoreEnglish = "", MoreFrench = "";
  std::string WholeFirst = "";  // replaces t.vfr entirely
  Sources Files() const { return Sources{Body, Second, MoreTokens, MoreEnglish, MoreFrench, WholeFirst}; }
};

// Has no closing semicolon, so that a row can append further attributes. Two rows also cut it by
// length: the first 38 characters end after STRING_TOKEN(STR_HELP), just before its comma, and the
// first 66 end after the first text attribute. A change in spacing or token names here moves both
// cuts.
const std::string kText = "    text help = STRING_TOKEN(STR_HELP), text = STRING_TOKEN(STR_A), text = STRING_TOKEN(STR_A)";
// A complete choice question over three lines, with 1 as the default of DATA.A. The row without an
// end drops the last 14 characters, exactly the line "    endoneof;" with its indent and line
// feed, so that endform turns up on the third line instead.
const std::string kOneOfA =
    "    oneof varid = DATA.A, prompt = STRING_TOKEN(STR_A), help = STRING_TOKEN(STR_HELP),\n"
    "      option text = STRING_TOKEN(STR_A), value = 1, flags = DEFAULT;\n"
    "    endoneof;\n";

// The numbers in the messages follow from the layouts. In a 1956-byte variable the last valid
// offset is 1955, so a 2-byte question at 1955 runs one byte over. DATA.Name covers offsets 4 to
// 19 in 2-byte characters, which puts Name[1] at 6-7 and makes 9 characters need 18 bytes where 16
// exist. Struct D has three single bytes plus 1953, again 1956 in total, so its row differs from
// DATA in layout but not in size, and D.Z at offset 2 meets DATA.W at 2-3.
std::vector<Case> Cases() {
  const int L = kBodyLine;
  return {
      {"unknown string token", "    subtitle text = STRING_TOKEN(STR_NOPE);\n",
       "t.vfr" + Line(L) + "unknown string token STR_NOPE"},
      {"duplicate key", kText + ", flags = 4, key = 5;\n" + kText + ", key = 5;\n",
       "t.vfr" + Line(L + 1) + "duplicate key 5 (first at "},
      {"duplicate key between a choice and a text",
       kText + ", key = 7;\n"
               "    oneof varid = DATA.A, prompt = STRING_TOKEN(STR_A), help = STRING_TOKEN(STR_HELP), key = 7,\n"
               "      option text = STRING_TOKEN(STR_A), value = 1, flags = DEFAULT;\n"
               "    endoneof;\n",
       "t.vfr" + Line(L + 1) + "duplicate key 7"},
      {"duplicate form id", "  endform;\n  form formid = 1, title = STRING_TOKEN(STR_TITLE);\n",
       "t.vfr" + Line(L + 1) + "duplicate form id 1 (first at "},
      {"duplicate label", "    label 0x5000;\n    label 0x5000;\n", "t.vfr" + Line(L + 1) + "duplicate label 0x5000"},
      {"question at the variable's end",
       "    checkbox varid = DATA.Beyond, prompt = STRING_TOKEN(STR_A), help = STRING_TOKEN(STR_HELP), endcheckbox;\n",
       "t.vfr" + Line(L) + "DATA.Beyond (offset 1957, 1 byte) lies outside the 1956-byte variable"},
      {"question running past the variable",
       "    numeric varid = DATA.Cross, prompt = STRING_TOKEN(STR_A), help = STRING_TOKEN(STR_HELP),\n"
       "            minimum = 0, maximum = 9, endnumeric;\n",
       "t.vfr" + Line(L) + "DATA.Cross (offset 1955, 2 bytes) lies outside the 1956-byte variable"},
      {"condition on a byte outside the variable", "    suppressif ideqval DATA.Beyond == 0;\n    endif;\n",
       "t.vfr" + Line(L) + "DATA.Beyond (offset 1957, 1 byte) lies outside"},
      {"default outside the variable", "", "t.vfr" + Line(12) + "DATA.Beyond (offset 1957, 1 byte) lies outside", "",
       "", "", "",
       ReplaceFirst(FormSet(""), "  form formid", "  default DATA.Beyond = 1;\n  form formid")},
      {"questions of different widths overlapping",
       "    string varid = DATA.Name, prompt = STRING_TOKEN(STR_A), help = STRING_TOKEN(STR_HELP), maxsize = 8,"
       " endstring;\n"
       "    oneof varid = DATA.Name[1], prompt = STRING_TOKEN(STR_A), help = STRING_TOKEN(STR_HELP),\n"
       "      option text = STRING_TOKEN(STR_A), value = 1, flags = DEFAULT;\n"
       "    endoneof;\n",
       "t.vfr" + Line(L + 1) + "question DATA.Name[1] (offsets 6-7) overlaps DATA.Name (offsets 4-19) at "},
      {"overlap across form sets with different layouts",        "    numeric varid = DATA.W, prompt = STRING_TOKEN(STR_A), help = STRING_TOKEN(STR_HELP), minimum = 0,"
       " maximum = 9, endnumeric;\n",
       "u.vfr:6: question D.Z (offset 2) overlaps DATA.W (offsets 2-3) at ",
       "typedef struct { UINT8 X; UINT8 Y; UINT8 Z; UINT8 Rest[1953]; } D;\n"   // 1
       "formset guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, title = STRING_TOKEN(STR_TITLE),\n"  // 2
       "  help = STRING_TOKEN(STR_HELP), class = 2,\n"                           // 3
       "  varstore D, name = Setup, guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};\n"  // 4
       "  form formid = 1, title = STRING_TOKEN(STR_TITLE);\n"                   // 5
       "    checkbox varid = D.Z, prompt = STRING_TOKEN(STR_A), help = STRING_TOKEN(STR_HELP), endcheckbox;\n"  // 6
       "  endform;\nendformset;\n"},
      {"conflicting defaults across form sets", kOneOfA, "u.vfr" + Line(kBodyLine) + "default of DATA.A conflicts",
       FormSet("    checkbox varid = DATA.A, prompt = STRING_TOKEN(STR_A), help = STRING_TOKEN(STR_HELP), flags = 0,"
               " endcheckbox;\n", 2)},
      {"two form sets of one class", "", "u.vfr" + Line(10) + "form set class 1 is already used at ", FormSet("", 1)},
      {"missing comma", kText.substr(0, 38) + " text = STRING_TOKEN(STR_A);\n",
       "t.vfr" + Line(L) + "missing ',' before 'text'"},
      {"text without its value column", kText.substr(0, 66) + ";\n", "t.vfr" + Line(L) + "text needs a second text"},
      {"syntax error in a choice",
       "    oneof varid = DATA.A prompt = STRING_TOKEN(STR_A);\n", "t.vfr" + Line(L) + "missing ',' before 'prompt'"},
      {"choice without its end", kOneOfA.substr(0, kOneOfA.size() - 14),
       "t.vfr" + Line(L + 2) + "expected 'endoneof' to close the question, found 'endform'"},
      {"missing semicolon", "    label 5\n    label 6;\n", "t.vfr" + Line(L + 1) + "expected ';' after the label, found 'label'"},
      {"unknown statement", "    button text = STRING_TOKEN(STR_A);\n", "t.vfr" + Line(L) + "unknown statement button"},
      {"unclosed condition", "    suppressif ideqval DATA.A == 1;\n", "t.vfr" + Line(L + 1) + "missing endif before endform"},
      {"stray endif", "    endif;\n", "t.vfr" + Line(L) + "endif without suppressif or grayoutif"},
      {"unknown field", "    suppressif ideqval DATA.Nope == 1;\n    endif;\n", "t.vfr" + Line(L) + "DATA has no field Nope"},
      {"condition on a text field", "    suppressif ideqval DATA.Name == 1;\n    endif;\n",
       "t.vfr" + Line(L) + "ideqval field DATA.Name is 16 bytes wide; it must be 1 or 2"},
      {"goto to a form that does not exist",
       "    goto 9, prompt = STRING_TOKEN(STR_A), help = STRING_TOKEN(STR_HELP);\n",
       "t.vfr" + Line(L) + "goto names form 9, which this form set does not define"},
      {"option value too wide",
       "    oneof varid = DATA.A, prompt = STRING_TOKEN(STR_A), help = STRING_TOKEN(STR_HELP),\n"
       "      option text = STRING_TOKEN(STR_A), value = 300, flags = DEFAULT;\n    endoneof;\n",
       "t.vfr" + Line(L + 1) + "value 300 does not fit DATA.A"},
      {"two default options",
       "    oneof varid = DATA.A, prompt = STRING_TOKEN(STR_A), help = STRING_TOKEN(STR_HELP),\n"
       "      option text = STRING_TOKEN(STR_A), value = 1, flags = DEFAULT;\n"
       "      option text = STRING_TOKEN(STR_A), value = 2, flags = DEFAULT;\n    endoneof;\n",
       "t.vfr" + Line(L + 2) + "a second default option"},
      {"options with different keys",
       "    oneof varid = DATA.A, prompt = STRING_TOKEN(STR_A), help = STRING_TOKEN(STR_HELP),\n"
       "      option text = STRING_TOKEN(STR_A), value = 1, flags = INTERACTIVE, key = 3;\n"
       "      option text = STRING_TOKEN(STR_A), value = 2, flags = INTERACTIVE, key = 4;\n    endoneof;\n",
       "t.vfr" + Line(L + 2) + "options of one choice question carry different keys (3 and 4)"},
      {"numeric default outside its range",
       "    numeric varid = DATA.A, prompt = STRING_TOKEN(STR_A), help = STRING_TOKEN(STR_HELP),\n"
       "            minimum = 1, maximum = 9, default = 12, endnumeric;\n",
       "t.vfr" + Line(L) + "default 12 lies outside 1..9"},
      {"text question longer than its field",
       "    string varid = DATA.Name, prompt = STRING_TOKEN(STR_A), help = STRING_TOKEN(STR_HELP), maxsize = 9,"
       " endstring;\n",
       "t.vfr" + Line(L) + "maxsize 9 characters do not fit DATA.Name (16 bytes)"},
      {"unknown attribute", kText + ", colour = 3;\n", "t.vfr" + Line(L) + "unknown attribute colour in text"},
      {"repeated attribute", "    subtitle text = STRING_TOKEN(STR_A), text = STRING_TOKEN(STR_A);\n",
       "t.vfr" + Line(L) + "repeated attribute text in subtitle"},
      {"macro with arguments", "#define TWICE(x) x x\n", "t.vfr" + Line(L) + "macros with arguments are not supported"},
      {"missing include", "#include \"nowhere.h\"\n", "t.vfr" + Line(L) + "cannot find include file \"nowhere.h\""},
      {"include naming a directory", "#include \".\"\n", "t.vfr" + Line(L) + "cannot read "},
      {"duplicate string in a language", "", "strings.eng.uni:4: duplicate token STR_HELP in language eng", "", "",
       "#string STR_HELP #language eng \"Again\"\n"},
      {"duplicate token number", "", "tokens.def:4: duplicate token number 10 (also STR_TITLE at ", "",
       "#token STR_HELP 10\n"},
      {"duplicate token name in the definitions", "", "tokens.def:4: duplicate token STR_TITLE", "",
       "#token STR_TITLE 11\n"},
      {"token number of the language name", "", "tokens.def:4: tokens 0 and 1 hold the language code and name", "",
       "#token STR_HELP 1\n"},
      {"text missing in one language", "", "strings.eng.uni:4: token STR_ONLY has no text in language fra", "", "",
       "#string STR_ONLY #language eng \"Only English\"\n"},
      {"fixed token without any text", "", "tokens.def:4: token STR_GHOST has no text in language eng", "",
       "#token STR_GHOST 20\n"},
      {"language not defined", "", "strings.eng.uni:4: language deu is not defined by #langdef", "", "",
       "#string STR_B #language deu \"B\"\n"},
      {"unknown escape", "", "strings.fra.uni:4: unknown escape \\q", "", "", "", "#string STR_A2 #language fra \"\\q\"\n"},
  };
}

class CompilerErrors : public SourceDir {
 protected:
  // Runs formc; returns its exit status and fills Stderr.
  int RunFormc(const formc::CompileInputs& In, std::string* Stderr) {
    std::string Cmd = std::string(FORMC_EXECUTABLE) + " --tokens " + In.TokenDefinitions.string();
    for (const auto& S : In.StringFiles) Cmd += " --strings " + S.string();
    Cmd += " --payload " + (Dir / "out.hpk").string() + " --header " + (Dir / "out.h").string();
    for (const auto& F : In.FormSetFiles) Cmd += " " + F.string();
    // Only stderr is redirected, and the shell empties the file on each run, so the text read back
    // belongs to this run alone.
    Cmd += " 2> " + (Dir / "stderr.txt").string();
    const int Status = std::system(Cmd.c_str());
    *Stderr = ReadText(Dir / "stderr.txt");
    // std::system returns a wait status, not the exit code, so it has to be unpacked. A run that
    // did not exit normally becomes -1, which matches neither the 0 nor the 1 the tests expect, so
    // a crash cannot pass for a reported fault.
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }
};

// The control for the table: with an empty body the base sources compile by both routes, so a
// failure in a row comes from what that row adds. The header must show STR_TITLE as 10, the number
// that the duplicate-number row collides with.
TEST_F(CompilerErrors, TheBaseSourcesCompile) {
  const formc::Compilation C = formc::Compile(Write(Sources{""}));
  EXPECT_EQ(C.FormSets.size(), 1u);
  std::string Stderr;
  EXPECT_EQ(RunFormc(Write(Sources{""}), &Stderr), 0) << Stderr;
  EXPECT_TRUE(fs::exists(Dir / "out.hpk"));
  EXPECT_NE(ReadText(Dir / "out.h").find("STR_TITLE = 10;"), std::string::npos);
}

TEST_F(CompilerErrors, EachFaultIsReportedAtItsLine) {
  for (const Case& C : Cases()) {
    // All rows run inside one test, so the name is attached to each failure message to tell them
    // apart.
    SCOPED_TRACE(C.Name);
    const formc::CompileInputs In = Write(C.Files());
    try {
      (void)formc::Compile(In);
      // Reached only when Compile returns normally. The failure is not fatal, so the remaining
      // rows still run.
      ADD_FAILURE() << "compiled without complaint";
    } catch (const formc::CompileError& E) {
      // A substring is enough, because messages may go on after the expected part, for example
      // with the place of the first definition.
      EXPECT_NE(std::string(E.what()).find(C.Expected), std::string::npos) << E.what();
      // A reverse search starting at position 0 can match only there, which makes this a prefix
      // test on the full path.
      EXPECT_EQ(std::string(E.what()).rfind(Dir.string(), 0), 0u) << "the message starts with the file: " << E.what();
    }
  }
}

// Through the command line: status 1, the message on stderr, the old
// payload untouched, no header and no temporary file left behind.
TEST_F(CompilerErrors, AFaultWritesNoOutput) {
  for (const Case& C : Cases()) {
    SCOPED_TRACE(C.Name);
    const formc::CompileInputs In = Write(C.Files());
    // Planted again for each row, so that a payload overwritten in one row is not blamed on the
    // next.
    WriteText(Dir / "out.hpk", "previous payload");
    std::error_code Ignored;
    // Clears a header that an earlier row may have produced, since its absence is checked below.
    // With the error_code form a failed removal does not throw.
    fs::remove(Dir / "out.h", Ignored);
    std::string Stderr;
    // Must be exactly 1: any other non-zero status would mean that formc ended some other way than
    // by reporting the fault.
    EXPECT_EQ(RunFormc(In, &Stderr), 1);
    EXPECT_NE(Stderr.find(C.Expected), std::string::npos) << Stderr;
    EXPECT_EQ(ReadText(Dir / "out.hpk"), "previous payload");
    EXPECT_FALSE(fs::exists(Dir / "out.h"));
    // Looks for the ".tmp" part anywhere in a name, so the check does not depend on how the rest
    // of a temporary name is built.
    for (const auto& E : fs::directory_iterator(Dir))
      EXPECT_EQ(E.path().filename().string().find(".tmp"), std::string::npos) << E.path();
  }
}

// One output that cannot be written keeps the other from appearing too.
TEST_F(CompilerErrors, OutputsAreWrittenTogetherOrNotAtAll) {
  // A regular file stands where the second output needs a directory, so that output cannot be
  // created whatever the permissions of the user running the test.
  WriteText(Dir / "blocker", "a file where a directory should be");
  // The output that can be written comes first. A writer that finished each file before starting
  // the next would already have left a.hpk in place when the second one failed.
  EXPECT_THROW(formc::WriteOutputsAtomically({{Dir / "a.hpk", "payload"}, {Dir / "blocker" / "b.h", "header"}}),
               std::runtime_error);
  EXPECT_FALSE(fs::exists(Dir / "a.hpk"));
  for (const auto& E : fs::directory_iterator(Dir))
    EXPECT_EQ(E.path().filename().string().find(".tmp"), std::string::npos) << E.path();
}

}  // namespace
