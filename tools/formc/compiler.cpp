/*
 * Turns parsed form sets into one binary payload, and separately puts finished output files in
 * place. Compile loads the strings first, because parsing resolves token names against them, then
 * parses the sources in path order and checks the form sets against each other. Only then are they
 * ordered by class and their packs appended through a ByteWriter. The pack count is known at the
 * end, so its slot is reserved early and patched. The checks report through Fail, which throws, so
 * no payload is built after a conflict.
 */
#include "compiler.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

#include "byte_writer.h"
#include "services/guids.h"
#include "services/hii.h"

namespace formc {

namespace {

// A form set without a variable matches nothing, not even another one without a variable.
bool SameVariable(const FormSet& A, const FormSet& B) {
  return A.HasVariable && B.HasVariable && A.VariableGuid == B.VariableGuid && A.VariableName == B.VariableName &&
         A.VariableId == B.VariableId;
}

bool Before(const Location& A, const Location& B) {
  const std::string FA = A.File ? *A.File : "", FB = B.File ? *B.File : "";
  return FA != FB ? FA < FB : A.Line < B.Line;
}

std::string Range(uint32_t Offset, uint32_t Width) {
  return Width == 1 ? "offset " + std::to_string(Offset)
                    : "offsets " + std::to_string(Offset) + "-" + std::to_string(Offset + Width - 1);
}

// All form sets answer into one variable: two questions may share bytes
// only when they are the same field (same offset and width).
void CheckQuestions(const std::vector<FormSet>& Sets) {
  struct Q {
    const QuestionUse* Use;
    const FormSet* Set;
  };
  std::vector<Q> All;
  for (const FormSet& S : Sets)
    for (const QuestionUse& U : S.Questions) All.push_back(Q{&U, &S});
  // Sorting by offset lets the inner loop stop at the first question that starts at or past the
  // end of question I. A two-byte question at offset 4 is compared with one at 5 but not with one
  // at 6.
  std::stable_sort(All.begin(), All.end(), [](const Q& A, const Q& B) { return A.Use->Offset < B.Use->Offset; });
  for (size_t I = 0; I < All.size(); ++I) {
    for (size_t J = I + 1; J < All.size() && All[J].Use->Offset < All[I].Use->Offset + All[I].Use->Width; ++J) {
      // Skip, not stop: questions on another variable can lie between two that share one.
      if (!SameVariable(*All[I].Set, *All[J].Set)) continue;
      const QuestionUse& A = *All[I].Use;
      const QuestionUse& B = *All[J].Use;
      if (A.Offset == B.Offset && A.Width == B.Width) continue;
      // The error is placed at the question that comes later by file and line, and names the
      // earlier one, whichever has the lower offset.
      const bool BLater = !Before(B.Where, A.Where);
      const QuestionUse& Late = BLater ? B : A;
      const QuestionUse& Early = BLater ? A : B;
      Fail(Late.Where, "question " + Late.Spelling + " (" + Range(Late.Offset, Late.Width) + ") overlaps " +
                           Early.Spelling + " (" + Range(Early.Offset, Early.Width) + ") at " + Early.Where.Text());
    }
  }
}

void CheckAcrossFormSets(const std::vector<FormSet>& Sets) {
  std::map<uint16_t, const FormSet*> Classes;
  for (const FormSet& S : Sets) {
    // emplace keeps the first entry, so on a repeat It still points at the form set that claimed
    // the class first.
    const auto [It, New] = Classes.emplace(S.Class, &S);
    if (!New)
      Fail(S.Where, "form set class " + std::to_string(S.Class) + " is already used at " + It->second->Where.Text());
  }
  for (size_t I = 0; I < Sets.size(); ++I)
    for (size_t J = 0; J < I; ++J)
      if (SameVariable(Sets[I], Sets[J]) && Sets[I].VariableSize != Sets[J].VariableSize)
        Fail(Sets[I].Where, "the variable is " + std::to_string(Sets[I].VariableSize) + " bytes here but " +
                                std::to_string(Sets[J].VariableSize) + " bytes at " + Sets[J].Where.Text());
  CheckQuestions(Sets);
  // Defaults of different form sets are OR'ed into one record: a byte may
  // have one default value only.
  for (size_t I = 0; I < Sets.size(); ++I)
    for (size_t J = 0; J < I; ++J) {
      if (!SameVariable(Sets[I], Sets[J])) continue;
      for (const auto& [Offset, D] : Sets[I].Defaults) {
        const auto Other = Sets[J].Defaults.find(Offset);
        if (Other != Sets[J].Defaults.end() && Other->second.Value != D.Value)
          Fail(D.Where, "default of " + D.Spelling + " conflicts with the default of " + Other->second.Spelling + " at " +
                            Other->second.Where.Text());
      }
    }
}

std::vector<uint8_t> VariablePack(const FormSet& S) {
  const std::vector<uint8_t> Data = S.DefaultImage();
  // Two bytes per char16_t and no terminator: u"Setup" gives 10.
  const uint32_t NameBytes = uint32_t(2 * S.VariableName.size());
  ByteWriter W;
  W.U32(sizeof(EFI_HII_VARIABLE_PACK) + NameBytes + Data.size());
  W.U16(EFI_HII_VARIABLE);
  W.Guid(S.VariableGuid);
  W.U32(NameBytes);
  W.U16(S.VariableId);
  for (char16_t C : S.VariableName) W.U16(C);
  W.Append(Data);
  return W.Take();
}

std::vector<uint8_t> FormPack(const FormSet& S) {
  const std::vector<uint8_t> Ifr = S.Ifr();
  ByteWriter W;
  W.U32(sizeof(EFI_HII_PACK_HEADER) + Ifr.size());
  W.U16(EFI_HII_IFR);
  W.Append(Ifr);
  return W.Take();
}

}  // namespace

Compilation Compile(const CompileInputs& Inputs) {
  Compilation C{StringTable::Load(Inputs.TokenDefinitions, Inputs.StringFiles), {}, {}, 0};
  std::vector<std::filesystem::path> Files = Inputs.FormSetFiles;
  // Path order makes the first reported fault independent of the order of the arguments.
  std::sort(Files.begin(), Files.end());
  for (const auto& File : Files) C.FormSets.push_back(ParseFormSet(File, Inputs.IncludeDirs, C.Strings));
  if (C.FormSets.empty()) throw CompileError(Location{}, "no form set to compile");
  CheckAcrossFormSets(C.FormSets);
  // The class check has already ruled out equal classes, so this order is unique.
  std::stable_sort(C.FormSets.begin(), C.FormSets.end(),
                   [](const FormSet& A, const FormSet& B) { return A.Class < B.Class; });

  ByteWriter W;
  W.Guid(kHiiResourceSectionGuid);
  W.U32(0);  // pack count, patched
  uint32_t Count = 0;
  for (const FormSet& S : C.FormSets) {
    if (S.HasVariable) {
      W.Append(VariablePack(S));
      ++Count;
    }
    W.Append(FormPack(S));
    ++Count;
  }
  for (size_t L = 0; L < C.Strings.Languages().size(); ++L) {
    W.Append(C.Strings.Pack(L));
    ++Count;
  }
  // The closing pack of the group: a string pack header whose Length is 0.
  W.U32(0);
  W.U16(EFI_HII_STRING);
  // Four zero words after the 4-byte length and the 2-byte type make 4 + 2 + 16 = 22 bytes.
  for (int I = 0; I < 4; ++I) W.U32(0);
  ++Count;
  // The GUID fills bytes 0 to 15, so the count's slot starts at 16.
  W.Patch32(16, Count);
  C.PackCount = Count;
  C.Payload = W.Take();
  return C;
}

void WriteOutputsAtomically(const std::vector<std::pair<std::filesystem::path, std::string>>& Files) {
  std::vector<std::filesystem::path> Temps;
  // Temporaries already renamed no longer exist under these names; errors are ignored so that the
  // original failure is the one reported.
  auto Cleanup = [&] {
    std::error_code Ignored;
    for (const auto& T : Temps) std::filesystem::remove(T, Ignored);
  };
  for (const auto& [Path, Bytes] : Files) {
    if (Path.has_parent_path()) {
      std::error_code Ec;
      // A failure here is not reported at once; it shows up when the temporary file cannot be
      // opened.
      std::filesystem::create_directories(Path.parent_path(), Ec);
    }
    std::filesystem::path Temp = Path;
    Temp += ".tmp" + std::to_string(::getpid());
    // Recorded before the file is opened, so Cleanup also removes a half-written one.
    Temps.push_back(Temp);
    std::ofstream Out(Temp, std::ios::binary | std::ios::trunc);
    Out.write(Bytes.data(), std::streamsize(Bytes.size()));
    // Closing flushes the buffer, so the test below also catches errors that appear only then.
    Out.close();
    if (!Out) {
      Cleanup();
      throw std::runtime_error("cannot write " + Path.string());
    }
  }
  for (size_t I = 0; I < Files.size(); ++I) {
    std::error_code Ec;
    std::filesystem::rename(Temps[I], Files[I].first, Ec);
    if (Ec) {
      Cleanup();
      throw std::runtime_error("cannot write " + Files[I].first.string() + ": " + Ec.message());
    }
  }
}

}  // namespace formc
