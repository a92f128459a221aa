// What a browser tells the user for the status letter that begins a
// callback's answer packet: one table for the simulator's browser and the
// bridge's popups, in English and French. Freestanding.
#pragma once

#include "services/efi.h"

namespace bridge {

struct AnswerText {
  CHAR16 Letter;  // 0: any letter the table does not name
  const char* English;
  const char* French;
};

inline constexpr AnswerText kAnswers[] = {
    {u'S', "Password changed.", "Mot de passe modifi\xc3\xa9."},
    {u'F', "The password could not be changed.", "Le mot de passe n'a pas pu \xc3\xaatre modifi\xc3\xa9."},
    {u'I', "The passwords do not match.", "Les mots de passe ne correspondent pas."},
    {u'A', "Invalid password.", "Mot de passe incorrect."},
    {u'U', "Password accepted.", "Mot de passe accept\xc3\xa9."},
    {u'D', "The tag could not be changed.", "L'\xc3\xa9tiquette n'a pas pu \xc3\xaatre modifi\xc3\xa9""e."},
    {u'V', "Tag saved.", "\xc3\x89tiquette enregistr\xc3\xa9""e."},
    {u'B', "Log cleared.", "Journal effac\xc3\xa9."},
    {u'T', "Log cleared.", "Journal effac\xc3\xa9."},
    {u'P', "Log cleared.", "Journal effac\xc3\xa9."},
    {0, "The setup driver answered.", "Le pilote de configuration a r\xc3\xa9pondu."},
};
inline constexpr size_t kAnswerCount = sizeof kAnswers / sizeof kAnswers[0];

// The table index of a letter (the last entry for a letter it does not name).
constexpr size_t AnswerIndex(CHAR16 Letter) {
  for (size_t I = 0; I + 1 < kAnswerCount; ++I)
    if (kAnswers[I].Letter == Letter) return I;
  return kAnswerCount - 1;
}

}  // namespace bridge
