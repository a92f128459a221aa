// `setupsim forms`: every op-code of the registered form sets as the HII
// database holds them after the boot (the registered stream with what
// UpdateForm inserted at its labels), for the firmware engineer who asks
// why a question does not show up. Per op-code: its offset in the form
// pack (or the label it was inserted at), its name and fields, the texts of
// its string tokens in the display language; per statement its state now
// (shown, hidden or greyed, its conditions evaluated on the stored
// variables as the browser would); per question its place in its variable
// store, its current value there and its default.
//
// The listing is built once as a JSON document (docs/EXPORT.md, "The form
// listing"); the text form is written from that document, so both hold the
// same. Like the export, it holds no addresses: handles are the protocol
// database's numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/browser/browser.h"

namespace sim::browser {

// The form sets of the boot's HII database in handle order; only those of
// `form_class` when given. Texts come in the browser's display language.
// number: the boot's number for "boot" (0: the boot's own).
nlohmann::ordered_json FormsDocument(Browser& browser, std::optional<UINT16> form_class = std::nullopt,
                                     uint64_t number = 0);

// The document as text, one line per op-code (hexadecimal offsets in the
// form pack; "+n" for the n-th op-code inserted at the label above), a
// question's place, value and default on the line after it:
//
//   form set handle 1: class 1, subclass 0, guid EC87D643-..., title 108 "Main", ...
//     0x0006  FORM_SET guid EC87D643-..., form_set_title 108 "Main", ...
//     0x03c0  SUPPRESS_IF flags 0  [holds]
//     0x03c3  EQ_ID_VAL question_id 1896, width 1, value 0  [Setup offset 1896 width 1 = 0]
//     0x03ca  ONE_OF question_id 1901, width 1, prompt 196 "Adaptive Brightness", ...  [hidden]
//               Setup offset 1901 width 1: value 1 "Enabled", default 1
//     0x007d  LABEL label_id 4096
//       +0    TEXT help 2 "Help", text 8 "Core 1", text_two 9 "= 2.40 GHz", flags 0, key 0  [shown]
std::string FormsText(const nlohmann::ordered_json& document);

}  // namespace sim::browser
