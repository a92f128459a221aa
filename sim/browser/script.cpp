/*
 * Parses a script into steps and runs them on a Session. ParseScript cuts the text into lines,
 * LineParser cuts a line into tokens and ParseStep checks them, so a malformed line is reported
 * before any step has run. Runner then takes the steps in order, prints their results and puts the
 * source and line number on errors; apart from boot and lang, steps need an earlier boot.
 * RunScript wraps the run and commits the state writes after the last step instead of after each
 * boot.
 */
#include "sim/browser/script.h"

#include <algorithm>

#include "services/guid_text.h"
#include "services/guids.h"
#include "sim/boot.h"
#include "sim/browser/export.h"
#include "sim/browser/page_names.h"
#include "sim/browser/report.h"
#include "sim/browser/session.h"
#include "sim/browser/text_view.h"
#include "sim/text.h"

namespace sim::browser {
namespace {

struct Token {
  std::string text;
  // Keeps a quoted text apart from a word with the same letters, so a text "set" is not taken for
  // the keyword. It also lets an empty text count as a token.
  bool quoted = false;
};

struct NamedGroup {
  const char* name;
  EFI_GUID guid;
};
// Event groups that platform drivers signal, by the names the driver's
// documentation gives them.
constexpr NamedGroup kEventGroups[] = {
    {"PasswordStateEvent", GuidFromText("E52F58A2-52E2-44AF-BBED-2AB8AF157E6B")},
};

class LineParser {
 public:
  LineParser(const std::string& source, size_t line) : source_(source), line_(line) {}

  // Does not return, so the callers can use a value right after a failed check without another
  // branch.
  [[noreturn]] void Fail(const std::string& why) const {
    throw ScriptError(source_ + ":" + std::to_string(line_) + ": " + why);
  }

  // A '#' outside quotes ends the line even directly after a word: set 4=1#x gives "set" and
  // "4=1". A quote also ends a word, so text"abc" gives the word "text" and the text "abc".
  std::vector<Token> Tokens(std::string_view text) const {
    std::vector<Token> out;
    size_t i = 0;
    while (i < text.size()) {
      const char c = text[i];
      // The carriage return counts as a blank, so files with CR LF line ends parse alike.
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
      } else if (c == '#') {
        break;
      } else if (c == '"') {
        Token t{"", true};
        ++i;
        bool closed = false;
        while (i < text.size()) {
          char d = text[i++];
          if (d == '"') {
            closed = true;
            break;
          }
          // The character after the backslash is consumed here, so an escaped quote does not close
          // the text: "a\"b" becomes a"b.
          if (d == '\\') {
            if (i >= text.size()) Fail("a text ends in a lone backslash");
            const char e = text[i++];
            switch (e) {
              case '"': d = '"'; break;
              case '\\': d = '\\'; break;
              case 'n': d = '\n'; break;
              case 't': d = '\t'; break;
              default: Fail("unknown escape \\" + Abbreviated(std::string(1, e)) + " in a text");
            }
          }
          t.text += d;
        }
        // The parser sees one line at a time, so a quoted text cannot run on to the next; a line
        // break inside it is written as \n.
        if (!closed) Fail("a text is not closed (missing \")");
        out.push_back(std::move(t));
      } else {
        Token t;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '"' &&
               text[i] != '#')
          t.text += text[i++];
        out.push_back(std::move(t));
      }
    }
    return out;
  }

  uint64_t Number(const std::string& text, uint64_t max, const std::string& what) const {
    bool too_large = false;
    const std::optional<uint64_t> v = ParseNumberText(text, &too_large);
    // The range is tested before the form, so digits too large for 64 bits are reported as out of
    // range and not as something other than a number.
    if (too_large || (v && *v > max))
      Fail(what + " " + Abbreviated(text) + " is out of range (0 to " + std::to_string(max) + ")");
    if (!v) Fail("expected " + what + ", got \"" + Abbreviated(text) + "\"");
    return *v;
  }

  // Reads OFFSET=VALUE or OFFSET:WIDTH=VALUE. For "10:2=300" the width is 2, the offset 10 and the
  // value 300, which fits the limit of 65535. Without a colon the width stays as ByteEdit sets it.
  ByteEdit Edit(const Token& t) const {
    if (t.quoted) Fail("expected OFFSET=VALUE, got a text");
    const size_t eq = t.text.find('=');
    if (eq == std::string::npos) Fail("expected OFFSET=VALUE, got \"" + Abbreviated(t.text) + "\"");
    std::string where = t.text.substr(0, eq);
    ByteEdit e;
    if (const size_t colon = where.find(':'); colon != std::string::npos) {
      const uint64_t w = Number(where.substr(colon + 1), 8, "a width");
      if (w != 1 && w != 2 && w != 4 && w != 8) Fail("width must be 1, 2, 4 or 8, got " + std::to_string(w));
      e.width = uint8_t(w);
      where = where.substr(0, colon);
    }
    e.offset = uint16_t(Number(where, 0xFFFF, "an offset"));
    // Width 8 is handled apart because shifting a 64-bit number by 64 is undefined. Width 2 gives
    // (1 << 16) - 1 = 65535.
    const uint64_t max = e.width == 8 ? UINT64_MAX : (uint64_t(1) << (8 * e.width)) - 1;
    e.value = Number(t.text.substr(eq + 1), max, "a value");
    return e;
  }

 private:
  // A reference, so the string must outlive the parser; ParseScript passes the source held in its
  // Script.
  const std::string& source_;
  size_t line_;
};

// Needs at least one token, since it reads t[0] and the count below subtracts one from an unsigned
// size. ParseScript calls it only for lines that have tokens.
Step ParseStep(const LineParser& p, const std::vector<Token>& t, size_t line) {
  Step s;
  s.line = line;
  const std::string& verb = t[0].text;
  if (t[0].quoted) p.Fail("a step starts with a word, not a text");
  // Checks the number of arguments after the verb and refuses quoted ones. The callback and set
  // steps do their own checks, as callback accepts a quoted text and both take edits.
  auto args = [&](size_t min, size_t max, const char* usage) {
    if (t.size() - 1 < min || t.size() - 1 > max) p.Fail(std::string("usage: ") + usage);
    for (size_t i = 1; i < t.size(); ++i)
      if (t[i].quoted) p.Fail(std::string("usage: ") + usage);
  };
  if (verb == "boot" || verb == "reboot") {
    args(0, 0, verb == "boot" ? "boot" : "reboot");
    s.kind = StepKind::Boot;
  } else if (verb == "install" || verb == "signal") {
    args(1, 1, verb == "install" ? "install NAME" : "signal NAME");
    s.kind = verb == "install" ? StepKind::Install : StepKind::Signal;
    s.name = t[1].text;
    // Checked now so that a wrong name stops the script before it starts. Runner::Do relies on
    // this when it dereferences the result of ParseGuid.
    if (s.kind == StepKind::Signal && !EventGroupByName(s.name) && !ParseGuid(s.name)) {
      std::string known;
      for (const auto& g : kEventGroups) known += (known.empty() ? "" : ", ") + std::string(g.name);
      p.Fail("no event group is called \"" + Abbreviated(s.name) + "\" (known: " + known + ", or a GUID)");
    }
  } else if (verb == "callback") {
    constexpr const char* usage = "callback CLASS KEY [text \"...\"] [set OFFSET=VALUE ...]";
    if (t.size() < 3 || t[1].quoted || t[2].quoted) p.Fail(std::string("usage: ") + usage);
    s.kind = StepKind::Callback;
    s.name = t[1].text;
    s.key = uint16_t(p.Number(t[2].text, 0xFFFF, "a key"));
    // The index moves over the optional parts in fixed order, first text and then set. As set
    // takes all tokens that remain, a text part after it is read as an edit and refused.
    size_t i = 3;
    if (i < t.size() && !t[i].quoted && t[i].text == "text") {
      if (i + 1 >= t.size() || !t[i + 1].quoted) p.Fail("text needs a double-quoted text after it");
      try {
        s.text = Utf8ToUcs2(t[i + 1].text);
      } catch (const std::invalid_argument& e) {
        p.Fail(std::string("the text is not UCS-2: ") + e.what());
      }
      i += 2;
    }
    if (i < t.size() && !t[i].quoted && t[i].text == "set") {
      if (++i >= t.size()) p.Fail("set needs at least one OFFSET=VALUE");
      for (; i < t.size(); ++i) s.edits.push_back(p.Edit(t[i]));
    }
    if (i < t.size()) p.Fail("unexpected \"" + Abbreviated(t[i].text) + "\"; usage: " + usage);
  } else if (verb == "set") {
    if (t.size() < 2) p.Fail("usage: set OFFSET=VALUE ...");
    s.kind = StepKind::Set;
    for (size_t i = 1; i < t.size(); ++i) s.edits.push_back(p.Edit(t[i]));
  } else if (verb == "save" || verb == "discard" || verb == "export") {
    args(0, 0, verb.c_str());
    s.kind = verb == "save" ? StepKind::Save : verb == "discard" ? StepKind::Discard : StepKind::Export;
  } else if (verb == "show" || verb == "defaults") {
    args(0, 64, verb == "show" ? "show [PAGE ...]" : "defaults [PAGE ...]");
    s.kind = verb == "show" ? StepKind::Show : StepKind::Defaults;
    for (size_t i = 1; i < t.size(); ++i) s.pages.push_back(t[i].text);
  } else if (verb == "lang") {
    args(1, 1, "lang CODE");
    s.kind = StepKind::Lang;
    s.name = t[1].text;
    const std::string usage = "a language code has three letters (eng, fra), got \"" + Abbreviated(s.name) + "\"";
    if (s.name.size() != 3) p.Fail(usage);
    try {
      (void)Utf8ToUcs2(s.name);  // checked here, used when the step runs
    } catch (const std::invalid_argument& e) {
      p.Fail(usage + ": " + e.what());
    }
  } else {
    p.Fail("unknown step \"" + Abbreviated(verb) +
           "\" (steps: boot, reboot, install, signal, callback, set, save, discard, defaults, lang, show, export)");
  }
  return s;
}

// ---------------------------------------------------------------------------

class Runner {
 public:
  Runner(const Script& script, Session& session, std::ostream& out)
      : script_(script), session_(session), out_(out) {}

  void Run() {
    for (const Step& s : script_.steps) {
      // Must be set before the step runs, because Fail takes the line number from it.
      step_ = &s;
      try {
        Do(s);
        // A state file that could not be written during the step (a port or
        // variable write of the driver) ends the run here.
        session_.CheckStateWrites();
      } catch (const ScriptError&) {
        // Already carries the source and line, so it passes unchanged ahead of the wider clauses
        // below.
        throw;
      } catch (const PageNameError& e) {
        Fail(e.what());
      } catch (const std::invalid_argument& e) {
        Fail(e.what());
      } catch (const std::exception& e) {
        // Not the script's fault (a driver that cannot be loaded, a state
        // file that cannot be written): the line still tells where.
        throw std::runtime_error(script_.source + ":" + std::to_string(step_->line) + ": " + e.what());
      }
      // Nothing more is done for a reader who cannot see it.
      if (!out_.flush())
        throw ScriptOutputError(script_.source + ":" + std::to_string(step_->line) + ": the output cannot be written");
    }
  }

 private:
  [[noreturn]] void Fail(const std::string& why) const {
    throw ScriptError(script_.source + ":" + std::to_string(step_->line) + ": " + why);
  }

  // Many steps call this only for its check and ignore the result. Without it they would ask the
  // session for a browser before any boot.
  Boot& NeedBoot() {
    if (!session_.booted()) Fail("no boot is running (a boot step comes first)");
    return session_.boot();
  }

  WorkingCopy& SetupWorkingCopy(Browser& b) {
    // The form sets' variable: "Setup" under the setup GUID, at least as
    // long as any registered form set says.
    size_t size = 0;
    // Several form sets may name the same variable with different sizes, and the largest counts:
    // 1900 and 1956 give 1956. If none names it, the size asked for is 0.
    for (const FormSetModel& s : b.FormSets())
      if (s.guid == kSetupVariableGuid) size = std::max<size_t>(size, s.nv_data_size);
    return b.working().Get(u"Setup", kSetupVariableGuid, size);
  }

  // Each edit is checked just before it is written, so edits ahead of a failing one are already in
  // the copy when the step ends with an error.
  void Apply(WorkingCopy& copy, const std::vector<ByteEdit>& edits) {
    for (const ByteEdit& e : edits) {
      if (size_t(e.offset) + e.width > copy.data.size())
        Fail("offset " + std::to_string(e.offset) + " lies past the " + std::to_string(copy.data.size()) +
             " bytes of \"" + Ucs2ToUtf8(copy.name) + "\"");
      uint64_t v = e.value;
      // The lowest byte goes first: value 0x1234 with width 2 at offset 10 puts 0x34 at 10 and
      // 0x12 at 11.
      for (uint8_t i = 0; i < e.width; ++i, v >>= 8) copy.data[e.offset + i] = uint8_t(v);
    }
  }

  void Do(const Step& s) {
    switch (s.kind) {
      case StepKind::Boot: {
        Boot& boot = session_.BootOnce();
        // A language chosen by an earlier lang step is set again after each boot, before the
        // report is made.
        if (!language_.empty()) session_.browser().SetLanguage(language_);
        out_ << BootReport(boot, session_.browser(), session_.boot_number());
        break;
      }
      case StepKind::Install: {
        Boot& boot = NeedBoot();
        try {
          boot.InstallHeldBack(s.name);
        } catch (const std::invalid_argument& e) {
          // The names that could have been installed are added to the message, so the script's
          // author can correct the step from the error alone.
          std::string held;
          for (const auto& n : boot.HeldBack()) held += (held.empty() ? "" : ", ") + n;
          Fail(std::string(e.what()) + (held.empty() ? " (the profile holds nothing back)" : " (held back: " + held + ")"));
        }
        break;
      }
      case StepKind::Signal: {
        const EFI_GUID group = EventGroupByName(s.name) ? *EventGroupByName(s.name) : *ParseGuid(s.name);
        NeedBoot().SignalEventGroup(group);
        session_.browser().working().Refresh();  // the pages show what the notify functions stored
        break;
      }
      case StepKind::Callback: {
        NeedBoot();
        Browser& b = session_.browser();
        const auto sets = PagesOfClassOrName(b, b.FormSets(), s.name);
        // A class or title can fit several form sets; only the first one is called.
        const FormSetModel& set = sets.front();
        // The edits go in before the call, so they are in the form set's copy when the callback is
        // reached.
        Apply(b.SetupCopy(set), s.edits);
        const CallbackAnswer a = b.Callback(set.handle, s.key, s.text);
        if (!a.reached) Fail("the callback of form set " + std::to_string(set.handle) + " cannot be reached: " + a.problem);
        out_ << "answer: " << a.LetterText() << "\n";
        break;
      }
      case StepKind::Set:
        NeedBoot();
        // Apply changes only the working copy; storing it is left to a save step.
        Apply(SetupWorkingCopy(session_.browser()), s.edits);
        break;
      case StepKind::Save: {
        NeedBoot();
        const auto saved = session_.browser().Save();
        if (saved.empty()) out_ << "saved: nothing changed\n";
        // Keeps the first failure only. It is raised after the loop, so the output still has a
        // line for each variable, including those handled after the failed one.
        std::string failed;
        for (const SavedVariable& v : saved) {
          out_ << "saved: " << Ucs2ToUtf8(v.name) << " " << GuidToText(v.guid) << " size " << v.size;
          if (IsError(v.status)) {
            out_ << " failed " << StatusText(v.status);
            if (failed.empty()) failed = "\"" + Ucs2ToUtf8(v.name) + "\" could not be saved (" + StatusText(v.status) + ")";
          }
          out_ << "\n";
        }
        session_.CheckStateWrites();  // the disk's reason first, when it has one
        if (!failed.empty()) throw std::runtime_error(failed);
        break;
      }
      case StepKind::Discard:
        NeedBoot();
        session_.browser().Discard();
        break;
      case StepKind::Defaults: {
        NeedBoot();
        Browser& b = session_.browser();
        for (const FormSetModel& set : SelectPages(b, b.FormSets(), s.pages)) b.LoadDefaults(set);
        break;
      }
      case StepKind::Lang:
        // Needs no boot: the code is remembered and the next boot step applies it.
        language_ = Utf8ToUcs2(s.name);
        if (session_.booted()) session_.browser().SetLanguage(language_);
        break;
      case StepKind::Show: {
        NeedBoot();
        Browser& b = session_.browser();
        out_ << RenderFormSets(b, SelectPages(b, b.FormSets(), s.pages));
        break;
      }
      case StepKind::Export:
        out_ << ExportDocument(NeedBoot(), session_.browser(), session_.boot_number()).dump(2) << "\n";
        break;
    }
    out_.flush();
  }

  const Script& script_;
  Session& session_;
  std::ostream& out_;
  // Points into the script's steps. It is null until Run reaches the first step, so Fail may be
  // called only while a step is running.
  const Step* step_ = nullptr;
  // Empty until a lang step runs; ParseStep lets no empty code through, so empty can stand for no
  // choice.
  std::u16string language_;
};

}  // namespace

// The comparison is exact, including case. The parser uses it to check a name and Runner to look
// up the same name again.
std::optional<EFI_GUID> EventGroupByName(std::string_view name) {
  for (const auto& g : kEventGroups)
    if (name == g.name) return g.guid;
  return std::nullopt;
}

Script ParseScript(std::string_view text, const std::string& source) {
  Script script;
  script.source = source;
  size_t line = 0;
  size_t at = 0;
  // The test includes at == size so that a last line without a line break is read. For "a\nb" the
  // starts are 0 and 2, and the next one, 4, ends the loop. A text that ends in a line break
  // yields one more empty line, which adds no step.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    ++line;
    const LineParser p(script.source, line);
    const std::vector<Token> tokens = p.Tokens(text.substr(at, end - at));
    // Blank lines and comment lines add no step but are counted, so the numbers in messages match
    // the file.
    if (!tokens.empty()) script.steps.push_back(ParseStep(p, tokens, line));
    at = end + 1;
  }
  return script;
}

void RunScript(const Script& script, Session& session, std::ostream& out) {
  struct CommitAtTheEnd {
    Session& session;
    // Runs on a normal end and when a step throws, so the session commits after boots again either
    // way. It sets true without looking at the earlier setting.
    ~CommitAtTheEnd() { session.set_commit_after_boot(true); }
  } scope{session};
  session.set_commit_after_boot(false);
  Runner(script, session, out).Run();
  // Reached only when all steps succeeded, as an exception leaves the function before it. While
  // the machine's state writes are on hold, nothing is committed here.
  if (!session.machine().state_writes().holding()) session.CommitStateWrites();
}

}  // namespace sim::browser
