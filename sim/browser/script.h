// Scripted sessions (`setupsim run SCRIPT`): a text file of steps, one per
// line, run in one process against one simulated notebook.
//
//   # comment                      blank lines and text after # are ignored
//   boot                           power on and run the driver (a reboot
//                                  when a boot is running); prints the boot
//   reboot                         the same
//   install NAME                   install a protocol the profile holds back
//   signal NAME                    signal an event group (its name or GUID)
//   callback CLASS KEY [text "..."] [set OFFSET=VALUE ...]
//                                  call the form set's callback as the
//                                  browser does; prints "answer: X"
//   set OFFSET=VALUE ...           change bytes of the working copy of "Setup"
//   save                           write the working copy to "Setup"
//   discard                        drop the working copy
//   defaults [PAGE ...]            load the pages' defaults (F9)
//   lang CODE                      display language for show (eng, fra)
//   show [PAGE ...]                print the pages as `setupsim show` does
//   export                         print the JSON document of `setupsim export`
//
// CLASS is a class number or a page name; KEY, OFFSET and VALUE are decimal
// or 0x-prefixed hexadecimal; OFFSET:W=VALUE writes W bytes (1, 2, 4 or 8)
// little-endian. Texts are double-quoted; \" \\ \n \t escape.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "services/efi.h"

namespace sim::browser {

class Session;

// "<source>:<line>: <reason>".
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The output of a step could not be written (the stream failed): the run
// stops after that step. "<source>:<line>: the output cannot be written".
class ScriptOutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ByteEdit {
  uint16_t offset = 0;
  uint8_t width = 1;
  uint64_t value = 0;
};

enum class StepKind { Boot, Install, Signal, Callback, Set, Save, Discard, Defaults, Lang, Show, Export };

struct Step {
  size_t line = 0;
  StepKind kind = StepKind::Boot;
  std::string name;                // install, signal, lang; callback: the CLASS text
  std::vector<std::string> pages;  // show, defaults
  uint16_t key = 0;                // callback
  std::u16string text;             // callback
  std::vector<ByteEdit> edits;     // callback, set
};

struct Script {
  std::string source;  // the file name, or "<stdin>"
  std::vector<Step> steps;
};

// The largest script read (a file or standard input): some tens of
// thousands of steps.
inline constexpr uint64_t kMaxScriptBytes = 1u << 20;

// Reads a whole script; throws ScriptError at the first bad line, before
// anything runs.
Script ParseScript(std::string_view text, const std::string& source);

// The group GUID of an event group's name (PasswordStateEvent, ...).
std::optional<EFI_GUID> EventGroupByName(std::string_view name);

// Runs the steps in order, printing to out (flushed after each step).
// Throws ScriptError naming the line of a step that the script got wrong
// (no boot yet, an unknown name, an offset past the variable),
// ScriptOutputError after a step whose output could not be written, and
// std::runtime_error, also naming the line, for a failure of the simulator
// itself. The whole script is one commit of the state (after its last step,
// Session::CommitStateWrites): its boots do not commit.
void RunScript(const Script& script, Session& session, std::ostream& out);

}  // namespace sim::browser
