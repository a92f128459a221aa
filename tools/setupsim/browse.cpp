// The interactive setup browser. The screen:
//
//   row 0        title bar
//   row 1        the pages as tabs (one per form set, by class)
//   rows 2..H-4  the current form on the left, help for the selected item
//                on the right
//   row H-3      messages (callback answers, errors)
//   rows H-2..   the keys
//
// Keys: Left/Right change page, Up/Down select, Enter edits a question,
// follows a link or runs an action, +/- (or Space) step a choice or number,
// Esc goes back (and, on a page's first form, offers to leave without
// saving), F9 loads the defaults, F10 saves and leaves; each after a Yes/No
// confirmation. Everything else is the engine's (sim/browser): this file
// only draws pages and turns keys into engine calls.
//
// Passwords: Enter on any current, new or confirm entry of a password runs
// the whole exchange: one masked prompt after the other for the entries the
// page shows in that section (the current password only when one is
// installed), then the texts go to the callbacks in that order, and the
// last answer is shown ("Password changed."). Esc at any prompt cancels,
// with nothing sent. Enter on a check entry asks for one password. Typed
// passwords live in buffers of their own that are wiped once sent; they
// never enter the working copy of the variable.
#include "browse.h"

#include <ncurses.h>

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formsets_generated.h"
#include "sim/browser/browser.h"
#include "sim/browser/export.h"
#include "sim/browser/session.h"
#include "sim/browser/text_view.h"
#include "sim/text.h"

namespace setupsim {
namespace {

using namespace sim::browser;

// Numbers of ncurses colour pairs. They start at 1 because pair 0 is the terminal's own default;
// RunBrowse must give each one its colours before Draw uses it.
enum Colors : short { kBody = 1, kTitle, kSelected, kTab, kTabSelected, kMessage, kPopup, kGrayed, kHeading };

// UTF-8 text cut or padded to `width` code points.
std::string Fit(const std::string& text, size_t width, bool pad = true) {
  std::string out;
  size_t w = 0;
  for (size_t i = 0; i < text.size();) {
    size_t n = 1;
    const unsigned char c = text[i];
    // The lead byte tells how long the sequence is: 0xE2 starts three bytes, which are copied
    // together and count as one column. If the text ends inside a sequence, append stops at the
    // end of the text.
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    // Tested before the copy, so a character is taken whole or not at all, and width 0 gives an
    // empty string.
    if (w + 1 > width) break;
    out.append(text, i, n);
    i += n;
    ++w;
  }
  if (pad && w < width) out.append(width - w, ' ');
  return out;
}

// Greedy word wrap: a word joins the line while the line, one space and the word still fit. At
// width 5, "aa bb cc" gives "aa bb" (2 + 1 + 2 = 5) and "cc".
std::vector<std::string> Wrap(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    at = end + 1;
    // Two spaces in a row give an empty word, so runs of spaces shrink to one.
    if (word.empty()) continue;
    if (!line.empty() && TextWidth(line) + 1 + TextWidth(word) > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    // Cuts a word that is longer than a whole line: "abcdefg" at width 3 gives "abc", "def" and
    // leaves "g" as the start of the next line. The width must be at least 1, or Fit would return
    // nothing and the line would not get shorter.
    while (TextWidth(line) > width) {
      lines.push_back(Fit(line, width, false));
      line = line.substr(lines.back().size());
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A typed password, in buffers reserved once so that no growing copy is
// left behind, and wiped when it goes.
class TypedSecret {
 public:
  // Reserved as 256 bytes for utf8 and 256 units for ucs2. A text that outgrew this would make the
  // string move and leave its old buffer behind, so prompt limits must stay within it.
  static constexpr size_t kBytes = 4 * 64;
  TypedSecret() {
    utf8.reserve(kBytes);
    ucs2.reserve(kBytes);
  }
  ~TypedSecret() {
    // sodium_memzero is used because a compiler may drop a plain memset on memory that is about to
    // be freed. It takes bytes, hence the sizeof for the 16-bit text.
    sodium_memzero(utf8.data(), utf8.size());
    sodium_memzero(ucs2.data(), ucs2.size() * sizeof(char16_t));
  }
  // With copying deleted there is no implicit move either, so a container has to hold these
  // through pointers, as Passwords does.
  TypedSecret(const TypedSecret&) = delete;
  TypedSecret& operator=(const TypedSecret&) = delete;

  std::string utf8;
  std::u16string ucs2;
};

// What a password entry of our form sets asks for, by its prompt.
enum class PasswordRole { Other, Current, New, Confirm, Check };

// Looks at the prompt token alone, not at the item's kind, so ExchangeOf tests for a password line
// as well.
PasswordRole RoleOf(const Item& item) {
  namespace token = formsets::token;
  if (item.prompt == token::STR_PASSWORD_CURRENT_PROMPT) return PasswordRole::Current;
  if (item.prompt == token::STR_PASSWORD_NEW_PROMPT) return PasswordRole::New;
  if (item.prompt == token::STR_PASSWORD_CONFIRM_PROMPT) return PasswordRole::Confirm;
  if (item.prompt == token::STR_PASSWORD_VERIFY_PROMPT) return PasswordRole::Check;
  return PasswordRole::Other;
}

// Esc closes a popup without an answer; so does input that has ended (the
// terminal went away), which would otherwise be waited for for ever.
bool CancelsPopup(int key) { return key == 27 || key == ERR; }

// Check and Other are left out; an entry with either role is asked for and sent by itself.
bool InExchange(PasswordRole role) {
  return role == PasswordRole::Current || role == PasswordRole::New || role == PasswordRole::Confirm;
}

// Takes the row first, then the column. The attribute is switched off again so that it does not
// leak into the next text drawn.
void Put(int y, int x, const std::string& text, int attr = 0) {
  attron(attr);
  mvaddstr(y, x, text.c_str());
  attroff(attr);
}

class Ui {
 public:
  // Keeps a reference to the session's browser, so the session must outlive the Ui. Refresh fills
  // sets_ and stacks_ before the first Draw needs them.
  explicit Ui(Session& session) : browser_(session.browser()) { Refresh(); }

  // Draws, waits for one key and handles it, until Handle sets done_. The result is 0, or 1 when a
  // write failed or the terminal's input ended.
  int Run() {
    while (!done_) {
      Draw();
      const int key = getch();
      // A resize only needs a redraw; skipping the rest also keeps the current message on screen.
      if (key == KEY_RESIZE) continue;
      if (key == ERR) {  // the terminal went away: nothing more will come
        farewell_ = "The terminal's input ended; left setup without saving.\n";
        status_ = 1;
        break;
      }
      // Cleared before the key is handled, so a message stays up until the next key and a new one
      // set by Handle survives to the next Draw.
      message_.clear();
      Handle(key);
    }
    return status_;
  }

  // RunBrowse prints this after curses has shut down; text written earlier would be lost with the
  // curses screen.
  const std::string& farewell() const { return farewell_; }

 private:
  // One opened form. It keeps the form's id rather than a pointer, because Refresh replaces the
  // models in sets_. A cursor of -1 means that no line is selected; FixCursor turns it into the
  // first selectable line if there is one.
  struct Level {
    UINT16 form_id = 0;
    int cursor = -1;  // index into the page's lines
    int top = 0;      // first line shown
  };

  // --- State ----------------------------------------------------------------

  void Refresh() {
    // Replaces the models, so any pointer or reference into sets_ taken before this call is dead
    // afterwards. stacks_ is kept parallel to sets_: a form that has disappeared is popped off the
    // top, and an emptied stack starts again at the set's first form. A form set without forms
    // keeps an empty stack.
    sets_ = browser_.FormSets();
    stacks_.resize(sets_.size());
    for (size_t i = 0; i < sets_.size(); ++i) {
      auto& stack = stacks_[i];
      while (!stack.empty() && !sets_[i].FindForm(stack.back().form_id)) stack.pop_back();
      if (stack.empty() && !sets_[i].forms.empty()) stack.push_back(Level{sets_[i].forms.front().id});
    }
    // The number of form sets may have shrunk below the selected tab.
    if (tab_ >= sets_.size()) tab_ = 0;
  }

  // Must hold before Set, Current or CurrentPage is called, since they index sets_ and stacks_
  // without checking. With no sets, tab_ is 0 and the first test stops the second from indexing.
  bool HasPage() const { return !sets_.empty() && !stacks_[tab_].empty(); }
  const FormSetModel& Set() const { return sets_[tab_]; }
  Level& Current() { return stacks_[tab_].back(); }

  // Builds the page from the browser on each call, so it shows the values as they are now. A form
  // that no longer exists gives a page without lines.
  Page CurrentPage() {
    const Form* form = Set().FindForm(Current().form_id);
    return form ? browser_.BuildPage(Set(), *form) : Page{};
  }

  // line.item is an index into the items of the form on top of the stack, so the line must come
  // from that form's page. The result points into sets_ and is good only until the next Refresh.
  const Item* ItemOf(const Line& line) const {
    const Form* form = sets_[tab_].FindForm(stacks_[tab_].back().form_id);
    return form && line.item < form->items.size() ? &form->items[line.item] : nullptr;
  }

  // Keeps the cursor on a selectable line (the nearest one at or after it,
  // else before it).
  void FixCursor(const Page& page) {
    Level& l = Current();
    const int n = int(page.lines.size());
    if (l.cursor >= n) l.cursor = n - 1;
    if (l.cursor < 0) l.cursor = 0;
    for (int i = l.cursor; i < n; ++i)
      if (page.lines[i].selectable) {
        l.cursor = i;
        return;
      }
    for (int i = l.cursor; i >= 0; --i)
      if (i < n && page.lines[i].selectable) {
        l.cursor = i;
        return;
      }
    l.cursor = -1;
  }

  // --- Drawing --------------------------------------------------------------

  void Draw() {
    erase();
    int h, w;
    getmaxyx(stdscr, h, w);
    bkgd(COLOR_PAIR(kBody));
    // This minimum keeps the sizes below positive: at 60 x 14 the left part is 40 columns wide,
    // the form has 7 rows, and the help text wraps at 16 columns.
    if (h < 14 || w < 60) {
      Put(0, 0, "The terminal is too small (60 x 14 at least).");
      refresh();
      return;
    }
    Put(0, 0, Fit("", size_t(w)), COLOR_PAIR(kTitle));
    const std::string title = "Setup Utility";
    Put(0, (w - int(title.size())) / 2, title, COLOR_PAIR(kTitle) | A_BOLD);

    // Tabs.
    Put(1, 0, Fit("", size_t(w)), COLOR_PAIR(kTab));
    int x = 1;
    for (size_t i = 0; i < sets_.size(); ++i) {
      std::string name = browser_.Text(sets_[i].handle, sets_[i].title);
      if (name.empty()) name = "Class " + std::to_string(sets_[i].form_class);
      const std::string label = " " + Fit(name, 16, false) + " ";
      // Tabs that do not fit are left undrawn, though Left and Right still reach them. A label
      // takes at most 18 columns, so at width 60 three of full length fit, at columns 1, 20 and
      // 39.
      if (x + int(TextWidth(label)) >= w) break;
      Put(1, x, label, i == tab_ ? (COLOR_PAIR(kTabSelected) | A_BOLD) : COLOR_PAIR(kTab));
      x += int(TextWidth(label)) + 1;
    }

    const int body_top = 2, body_bottom = h - 4;  // inclusive
    const int left_w = w * 2 / 3;
    mvvline(body_top, left_w, ACS_VLINE, body_bottom - body_top + 1);

    if (!HasPage()) {
      Put(body_top + 1, 2, "No form set is registered.");
    } else {
      Page page = CurrentPage();
      // Has to come before the cursor is used: the page may have fewer lines, or other selectable
      // ones, than when the cursor was last set.
      FixCursor(page);
      Level& l = Current();
      Put(body_top, 1, Fit(page.title, size_t(left_w - 2)), A_BOLD);
      const int first_row = body_top + 2;
      const int rows = body_bottom - first_row + 1;
      // Screen rows of the lines: a subtitle opens a section after a blank
      // row (-1). Level::top counts these rows.
      std::vector<int> layout;
      int cursor_row = -1;
      for (int i = 0; i < int(page.lines.size()); ++i) {
        if (i > 0 && page.lines[i].kind == LineKind::Heading) layout.push_back(-1);
        if (i == l.cursor) cursor_row = int(layout.size());
        layout.push_back(i);
      }
      // Scrolls just far enough to show the cursor: with 7 rows, top 0 and the cursor in row 9,
      // top becomes 9 - 7 + 1 = 3.
      if (cursor_row >= 0) {
        if (cursor_row < l.top) l.top = cursor_row;
        if (cursor_row >= l.top + rows) l.top = cursor_row - rows + 1;
      }
      // Limits top to the last full screen: 10 layout rows in 7 screen rows allow at most 3. The
      // inner max covers a layout shorter than the screen. Move relies on this, as it sets no
      // upper limit itself.
      l.top = std::max(0, std::min(l.top, std::max(0, int(layout.size()) - rows)));
      const size_t prompt_w = size_t(left_w) * 11 / 20;
      for (int r = 0; r < rows && l.top + r < int(layout.size()); ++r) {
        const int i = layout[size_t(l.top + r)];
        if (i < 0) continue;
        const Line& line = page.lines[i];
        std::string text;
        switch (line.kind) {
          case LineKind::Heading: text = line.prompt; break;
          case LineKind::Link: text = "> " + line.prompt; break;
          case LineKind::Question: {
            std::string v = line.value;
            // A password line shows this fixed word instead of whatever value the line carries.
            if (line.item_kind == ItemKind::Password) v = "Enter";
            text = Fit(line.prompt, prompt_w - 1) + " [" + v + "]";
            break;
          }
          default:
            text = line.value.empty() ? line.prompt : Fit(line.prompt, prompt_w - 1) + " " + line.value;
        }
        // Later tests override earlier ones, so the cursor's colours win over grayed, and grayed
        // wins over heading.
        int attr = COLOR_PAIR(kBody);
        if (line.kind == LineKind::Heading) attr = COLOR_PAIR(kHeading) | A_BOLD;
        if (line.grayed) attr = COLOR_PAIR(kGrayed) | A_DIM;
        if (i == l.cursor) attr = COLOR_PAIR(kSelected) | A_BOLD;
        Put(first_row + r, 1, Fit(" " + text, size_t(left_w - 2)), attr);
      }
      // The marks sit in the last column that the padded lines cover, so they must be drawn after
      // them.
      if (l.top > 0) Put(first_row, left_w - 2, "^");
      if (l.top + rows < int(layout.size())) Put(body_bottom, left_w - 2, "v");

      // Help.
      Put(body_top, left_w + 2, Fit("Item Specific Help", size_t(w - left_w - 3)), A_BOLD);
      if (l.cursor >= 0) {
        // Help has no scrolling of its own; lines past the bottom of the body are not shown.
        const auto help = Wrap(page.lines[l.cursor].help, size_t(w - left_w - 4));
        for (size_t r = 0; r < help.size() && body_top + 2 + int(r) <= body_bottom; ++r)
          Put(body_top + 2 + int(r), left_w + 2, help[r]);
      }
    }

    Put(h - 3, 0, Fit(message_.empty() ? "" : " " + message_, size_t(w)),
        message_.empty() ? COLOR_PAIR(kBody) : (COLOR_PAIR(kMessage) | A_BOLD));
    Put(h - 2, 0, Fit(" Up/Down Select Item   Enter Select    +/- Change Value   F9  Setup Defaults", size_t(w)),
        COLOR_PAIR(kTitle));
    Put(h - 1, 0, Fit(" Lt/Rt   Select Page   Esc   Back/Exit                    F10 Save and Exit", size_t(w)),
        COLOR_PAIR(kTitle));
    refresh();
  }

  // --- Popups -----------------------------------------------------------------

  WINDOW* Box(int height, int width, const std::string& title) {
    // Opens a centred window, cut down to leave a border of the screen free. The caller owns it
    // and must call delwin; the next Draw paints over the place it took.
    int h, w;
    getmaxyx(stdscr, h, w);
    width = std::min(width, w - 2);
    height = std::min(height, h - 2);
    WINDOW* win = newwin(height, width, (h - height) / 2, (w - width) / 2);
    wbkgd(win, COLOR_PAIR(kPopup));
    box(win, 0, 0);
    if (!title.empty()) {
      const std::string t = " " + Fit(title, size_t(width - 4), false) + " ";
      mvwaddstr(win, 0, (width - int(TextWidth(t))) / 2, t.c_str());
    }
    // Keypad mode is set per window. Without it an arrow key would arrive as an escape sequence
    // whose first byte is 27, and CancelsPopup would close the popup.
    keypad(win, TRUE);
    return win;
  }

  // Enter counts as Yes; keys that mean neither answer are ignored. The box is at least 34 columns
  // wide and grows with the question: "Save configuration changes and exit?" has 36 characters and
  // asks for 42.
  bool Confirm(const std::string& question) {
    const int width = std::max(34, int(TextWidth(question)) + 6);
    WINDOW* win = Box(6, width, "Setup Confirmation");
    mvwaddstr(win, 2, 3, question.c_str());
    mvwaddstr(win, 4, width / 2 - 6, "[Yes]  [No]");
    wrefresh(win);
    bool yes = false;
    for (;;) {
      const int k = wgetch(win);
      if (k == 'y' || k == 'Y' || k == '\n' || k == KEY_ENTER) {
        yes = true;
        break;
      }
      if (k == 'n' || k == 'N' || CancelsPopup(k)) break;
    }
    delwin(win);
    return yes;
  }

  // Returns the index of the chosen option, or nothing when the list is empty or the user cancels.
  // The cursor stops at both ends of the list.
  std::optional<size_t> Choose(const std::string& title, const std::vector<std::string>& options, size_t current) {
    if (options.empty()) return std::nullopt;
    size_t width = TextWidth(title) + 6;
    for (const auto& o : options) width = std::max(width, TextWidth(o) + 6);
    int h, w;
    getmaxyx(stdscr, h, w);
    const int rows = std::min(int(options.size()), h - 6);
    WINDOW* win = Box(rows + 2, int(width), title);
    // A current index past the end falls back to the last option. The subtraction relies on the
    // test for an empty list above.
    size_t cursor = std::min(current, options.size() - 1), top = 0;
    std::optional<size_t> chosen;
    for (;;) {
      // Adjusted before drawing so that the cursor is in view: with 8 rows and the cursor on 10,
      // top becomes 3.
      if (cursor < top) top = cursor;
      if (cursor >= top + size_t(rows)) top = cursor - rows + 1;
      for (int r = 0; r < rows; ++r) {
        const size_t i = top + size_t(r);
        if (i >= options.size()) break;
        if (i == cursor) wattron(win, A_REVERSE);
        mvwaddstr(win, 1 + r, 2, Fit(options[i], width - 4).c_str());
        if (i == cursor) wattroff(win, A_REVERSE);
      }
      wrefresh(win);
      const int k = wgetch(win);
      if (k == KEY_UP && cursor > 0) --cursor;
      else if (k == KEY_DOWN && cursor + 1 < options.size()) ++cursor;
      else if (k == '\n' || k == KEY_ENTER) {
        chosen = cursor;
        break;
      } else if (CancelsPopup(k)) {
        break;
      }
    }
    delwin(win);
    return chosen;
  }

  // Reads a text into `text` (which the caller owns, so that a password
  // stays in the one buffer it reserved); false when the user cancels.
  bool Input(const std::string& title, size_t max_chars, bool masked, bool digits_only, std::string& text) {
    const int width = int(std::max<size_t>(std::max<size_t>(36, max_chars + 6), TextWidth(title) + 6));
    WINDOW* win = Box(5, width, title);
    // Empties the text but leaves the buffer the caller reserved in place, which TypedSecret
    // depends on.
    text.clear();  // ASCII and UTF-8 as typed
    bool accepted = false;
    curs_set(1);
    for (;;) {
      // When masked, the string shown is built from the length alone, so the typed text is not
      // copied into it.
      const std::string shown = masked ? std::string(TextWidth(text), '*') : text;
      // Fit pads to the full inner width, which blanks out what a backspace has removed.
      mvwaddstr(win, 2, 2, Fit("[" + shown + "]", size_t(width - 4)).c_str());
      wmove(win, 2, 3 + int(TextWidth(shown)));
      wrefresh(win);
      const int k = wgetch(win);
      if (k == '\n' || k == KEY_ENTER) {
        accepted = true;
        break;
      }
      if (CancelsPopup(k)) break;
      // Terminals differ in the code they send for Backspace, so three are accepted. One press
      // removes a whole character: for the bytes C3 A9 the loop drops the continuation byte A9,
      // and the next line drops C3.
      if (k == KEY_BACKSPACE || k == 127 || k == 8) {
        while (!text.empty() && (uint8_t(text.back()) & 0xC0) == 0x80) text.pop_back();
        if (!text.empty()) text.pop_back();
      } else if (k >= 0x20 && k < 0x100 && k != 127 && TextWidth(text) < max_chars) {
        // Other characters are dropped here, so an accepted text is either empty or all digits and
        // Edit can parse it.
        if (digits_only && !(k >= '0' && k <= '9')) continue;
        text.push_back(char(k));
      }
    }
    curs_set(0);
    delwin(win);
    return accepted;
  }

  // --- Actions ----------------------------------------------------------------

  void Answer(const std::optional<CallbackAnswer>& answer) {
    // Without an answer there is nothing to show and sets_ stays as it is. With one, even from a
    // callback that was not reached, Refresh runs last, so callers must not use pointers into
    // sets_ after this.
    if (!answer) return;
    if (!answer->reached) message_ = "The callback could not be reached: " + answer->problem;
    else if (const std::string m = AnswerMessage(*answer); !m.empty()) message_ = m;
    Refresh();
  }

  // A step of 0 comes from Enter and opens a popup for choices and numbers; +1 and -1 come from
  // the step keys and change them directly. In the cases that change a value, it is set before
  // AfterChange runs.
  void Edit(const Line& line, int step) {
    const FormSetModel set = Set();  // a copy: callbacks refresh sets_
    const Item* found = ItemOf(line);
    if (!found) return;
    // Copied for the same reason as the form set: found points into sets_, which Answer may
    // replace.
    const Item item = *found;
    switch (item.kind) {
      case ItemKind::OneOf: {
        const auto options = browser_.VisibleOptions(set, item);
        if (options.empty()) return;
        const auto v = browser_.Value(set, item);
        // Stays 0 when the question has no value or its value matches no visible option.
        size_t current = 0;
        for (size_t i = 0; i < options.size(); ++i)
          if (v && options[i]->value == *v) current = i;
        std::optional<size_t> pick;
        if (step) {
          // Wraps round without going below zero in unsigned arithmetic: with 3 options, a step
          // back from 0 gives (0 + 3 + 2) % 3 = 2, and a step on from 2 gives (2 + 3 + 1) % 3 = 0.
          pick = (current + options.size() + size_t(step > 0 ? 1 : options.size() - 1)) % options.size();
        } else {
          std::vector<std::string> names;
          for (const Option* o : options) names.push_back(browser_.Text(set.handle, o->text));
          pick = Choose(line.prompt, names, current);
        }
        // Picking the value already set writes nothing and runs no callback. When there was no
        // value, any pick is written.
        if (!pick || (v && options[*pick]->value == *v)) return;
        browser_.SetValue(set, item, options[*pick]->value);
        Answer(browser_.AfterChange(set, item));
        return;
      }
      case ItemKind::CheckBox: {
        const auto v = browser_.Value(set, item);
        // Enter and both step keys all toggle. A missing value counts as unchecked, so the first
        // press sets 1.
        browser_.SetValue(set, item, v && *v ? 0 : 1);
        Answer(browser_.AfterChange(set, item));
        return;
      }
      case ItemKind::Numeric:
      case ItemKind::Date:
      case ItemKind::Time: {
        const auto v = browser_.Value(set, item);
        UINT64 next;
        if (step) {
          // A step of 0 in the item would leave the value where it is, so it counts as 1. A
          // missing value starts from the minimum.
          const UINT64 s = item.step ? item.step : 1;
          const UINT64 cur = v.value_or(item.minimum);
          // Steps stop at the limits: from 0 to 10 in steps of 4, 8 goes up to 10 and 2 goes down
          // to 0. Comparing with minimum + s avoids a subtraction that would wrap below zero.
          next = step > 0 ? std::min<UINT64>(cur + s, item.maximum) : (cur >= item.minimum + s ? cur - s : item.minimum);
          if (v && next == *v) return;
        } else {
          std::string text;
          if (!Input(line.prompt + " (" + std::to_string(item.minimum) + " to " + std::to_string(item.maximum) + ")",
                     5, false, true, text) ||
              text.empty())
            return;
          // The prompt lets through at most five digits and an empty text has returned already, so
          // stoull can neither throw nor overflow here.
          next = std::stoull(text);
          if (next < item.minimum || next > item.maximum) {
            message_ = "The value must lie between " + std::to_string(item.minimum) + " and " +
                       std::to_string(item.maximum) + ".";
            return;
          }
        }
        browser_.SetValue(set, item, next);
        Answer(browser_.AfterChange(set, item));
        return;
      }
      case ItemKind::Password:
        if (!step) Passwords(line, item);
        return;
      case ItemKind::String: {
        if (step) return;
        // The limit in characters: the item's own maximum, else half its width (a width of 40
        // gives 20), else 31.
        const size_t max = item.max_size ? item.max_size : (item.width ? item.width / 2 : 31);
        std::string text;
        // Only a cancel leaves here. Unlike for numbers, an empty text that was accepted with
        // Enter is stored.
        if (!Input(line.prompt, max, false, false, text)) return;
        std::u16string typed;
        // The conversion comes before the value is set, so a text that cannot be converted leaves
        // the old one in place.
        try {
          typed = sim::Utf8ToUcs2(text);
        } catch (const std::invalid_argument&) {
          message_ = "That text cannot be entered.";
          return;
        }
        browser_.SetStringValue(set, item, typed);
        Answer(browser_.AfterChange(set, item, typed));
        return;
      }
      default:
        message_ = "This item cannot be changed here.";
        return;
    }
  }

  // The lines of the password exchange `line` belongs to: the current, new
  // and confirm entries of its section (between two headings) that can be
  // selected, in page order. A check entry, or an entry of a form set that
  // is not ours, is a step of its own.
  std::vector<Line> ExchangeOf(const Line& line, const Item& item) {
    if (!InExchange(RoleOf(item))) return {line};
    const Page page = CurrentPage();
    const auto at = std::find_if(page.lines.begin(), page.lines.end(), [&](const Line& l) { return l.item == line.item; });
    if (at == page.lines.end()) return {line};
    auto first = at, last = at;
    while (first != page.lines.begin() && std::prev(first)->kind != LineKind::Heading) --first;
    while (last != page.lines.end() && (last == at || last->kind != LineKind::Heading)) ++last;
    std::vector<Line> steps;
    for (auto l = first; l != last; ++l) {
      // Lines that cannot be selected are skipped, so the exchange asks only for what the user
      // could have entered on the page. The lines are copied, as page ends with this function.
      const Item* i = ItemOf(*l);
      if (i && l->item_kind == ItemKind::Password && l->selectable && InExchange(RoleOf(*i))) steps.push_back(*l);
    }
    return steps;
  }

  void Passwords(const Line& line, const Item& item) {
    if (!item.Interactive()) {
      message_ = "This password item has no callback.";
      return;
    }
    const FormSetModel set = Set();
    const std::vector<Line> steps = ExchangeOf(line, item);
    // Runs parallel to steps. Growing the vector moves only the pointers, so the buffers stay put,
    // and each return below destroys the texts and so runs their wipe.
    std::vector<std::unique_ptr<TypedSecret>> texts;
    for (const Line& step : steps) {
      texts.push_back(std::make_unique<TypedSecret>());
      // Looking up steps in the live models works here because Refresh does not run until the
      // final Answer.
      const Item* i = ItemOf(step);
      const size_t max = i && i->max_size ? i->max_size : 31;
      if (!Input(step.prompt, max, true, false, texts.back()->utf8)) {
        message_ = "Nothing was changed.";
        return;
      }
      try {
        // Appends into the reserved buffer instead of returning a new string, as the conversion
        // for plain strings in Edit does.
        sim::AppendUtf8AsUcs2(texts.back()->utf8, texts.back()->ucs2);
      } catch (const std::invalid_argument&) {
        message_ = "That text cannot be entered.";
        return;
      }
    }
    // Only now, with every text typed, does the driver see them, in order.
    CallbackAnswer last;
    // Stops at the first callback that is not reached. Whatever a reached callback answers, the
    // next text is still sent, and only the last answer is shown.
    for (size_t n = 0; n < steps.size(); ++n) {
      last = browser_.Callback(set.handle, steps[n].key, texts[n]->ucs2);
      if (!last.reached) break;
    }
    Answer(last);
  }

  void Select(const Line& line) {
    switch (line.kind) {
      case LineKind::Link:
        // The form below keeps its cursor and scroll position for when Esc pops this one. The push
        // may move the stack's elements, so a Level reference from before must not be used after
        // it.
        if (Set().FindForm(line.target_form)) stacks_[tab_].push_back(Level{line.target_form});
        else message_ = "The form this item leads to does not exist.";
        return;
      case LineKind::Question:
        Edit(line, 0);
        return;
      case LineKind::Action: {
        if (line.item_kind == ItemKind::RestoreDefaults) {
          if (Confirm("Load setup defaults?")) LoadDefaults();
          return;
        }
        // Here an item of this kind does what F10 does: it saves and leaves.
        if (line.item_kind == ItemKind::SaveDefaults) {
          if (Confirm("Save configuration changes and exit?")) SaveAndExit();
          return;
        }
        const FormSetModel set = Set();
        Answer(browser_.Callback(set.handle, line.key));
        return;
      }
      default:
        return;
    }
  }

  // Covers the form sets of all tabs, not just the page shown.
  void LoadDefaults() {
    for (const FormSetModel& s : sets_) browser_.LoadDefaults(s);
    message_ = "Setup defaults loaded.";
  }

  // Leaves setup even when a write fails: the failure goes into the farewell text and sets status_
  // to 1, while the results of the other variables are still listed.
  void SaveAndExit() {
    const auto saved = browser_.Save();
    farewell_ = saved.empty() ? "No changes to save.\n" : "";
    for (const SavedVariable& v : saved) {
      farewell_ += "Saved \"" + sim::Ucs2ToUtf8(v.name) + "\" (" + std::to_string(v.size) + " bytes)" +
                   (IsError(v.status) ? ": the write failed (" + StatusText(v.status) + ").\n" : ".\n");
      if (IsError(v.status)) status_ = 1;
    }
    done_ = true;
  }

  void Move(int delta) {
    Page page = CurrentPage();
    Level& l = Current();
    for (int i = l.cursor + delta; i >= 0 && i < int(page.lines.size()); i += delta)
      if (page.lines[i].selectable) {
        l.cursor = i;
        return;
      }
    // Nothing selectable that way: scroll the view instead.
    l.top = std::max(0, l.top + delta);
  }

  // Keys are sorted by what they need: changing tabs, F9, F10 and Esc work without a page, moving
  // needs a page, and the rest needs a selected line.
  void Handle(int key) {
    switch (key) {
      case KEY_LEFT:
      case KEY_RIGHT:
        if (!sets_.empty()) {
          // Wraps at both ends: with 4 tabs, Left from 0 gives (0 + 3) % 4 = 3.
          tab_ = (tab_ + (key == KEY_RIGHT ? 1 : sets_.size() - 1)) % sets_.size();
          // The tab arrived at starts on its first form. The test also keeps an empty stack empty,
          // where resize would add a Level for form 0.
          if (stacks_[tab_].size() > 1) stacks_[tab_].resize(1);
        }
        return;
      case KEY_F(9):
        if (Confirm("Load setup defaults?")) LoadDefaults();
        return;
      case KEY_F(10):
        if (Confirm("Save configuration changes and exit?")) SaveAndExit();
        return;
      case 27:
        // Goes back one form while there is one to go back to; only on a tab's first form does Esc
        // ask about leaving.
        if (HasPage() && stacks_[tab_].size() > 1) {
          stacks_[tab_].pop_back();
          return;
        }
        if (Confirm(browser_.Dirty() ? "Exit discarding changes?" : "Exit setup?")) {
          browser_.Discard();
          farewell_ = "Left setup without saving.\n";
          done_ = true;
        }
        return;
      default:
        break;
    }
    if (!HasPage()) return;
    switch (key) {
      case KEY_UP: Move(-1); return;
      case KEY_DOWN: Move(1); return;
      // Ten single moves, each to the next selectable line; once none is left, the remaining ones
      // scroll the view.
      case KEY_PPAGE: for (int i = 0; i < 10; ++i) Move(-1); return;
      case KEY_NPAGE: for (int i = 0; i < 10; ++i) Move(1); return;
      default: break;
    }
    // Draw skips FixCursor when the terminal is too small, so the cursor is checked again before
    // it is used as an index.
    Page page = CurrentPage();
    FixCursor(page);
    const int cursor = Current().cursor;
    if (cursor < 0) return;
    const Line line = page.lines[cursor];
    switch (key) {
      case '\n':
      case '\r':
      case KEY_ENTER:
        Select(line);
        return;
      case '+':
      case ' ':
        if (line.kind == LineKind::Question) Edit(line, 1);
        return;
      case '-':
        if (line.kind == LineKind::Question) Edit(line, -1);
        return;
      default:
        return;
    }
  }

  Browser& browser_;
  std::vector<FormSetModel> sets_;
  // One stack per entry of sets_, at the same index; its last Level is the form shown.
  std::vector<std::vector<Level>> stacks_;
  size_t tab_ = 0;
  std::string message_;
  std::string farewell_;
  bool done_ = false;
  int status_ = 0;  // 1 when a save failed
};

}  // namespace

int RunBrowse(Session& session) {
  initscr();
  // In milliseconds: how long ncurses waits after an escape byte to tell the Esc key from the
  // start of an arrow key's sequence. A short wait makes Esc react at once.
  set_escdelay(25);
  cbreak();
  noecho();
  keypad(stdscr, TRUE);
  curs_set(0);
  // start_color must come before init_pair. Without colours, bold, dim and reverse text have to
  // carry the differences.
  if (has_colors()) {
    start_color();
    init_pair(kBody, COLOR_BLACK, COLOR_WHITE);
    init_pair(kTitle, COLOR_WHITE, COLOR_BLUE);
    init_pair(kSelected, COLOR_WHITE, COLOR_BLUE);
    init_pair(kTab, COLOR_WHITE, COLOR_BLUE);
    init_pair(kTabSelected, COLOR_BLUE, COLOR_WHITE);
    init_pair(kMessage, COLOR_YELLOW, COLOR_RED);
    init_pair(kPopup, COLOR_WHITE, COLOR_CYAN);
    // The same colours as the body; what sets a grayed line apart is the A_DIM that Draw adds.
    init_pair(kGrayed, COLOR_BLACK, COLOR_WHITE);
    init_pair(kHeading, COLOR_BLUE, COLOR_WHITE);
  }
  int status = 0;
  // Lives outside the try block because the Ui that holds the text is gone by the time it is
  // printed.
  std::string farewell;
  try {
    Ui ui(session);
    status = ui.Run();
    farewell = ui.farewell();
  } catch (...) {
    // Gives the terminal back before the exception travels on, so that whatever reports it writes
    // to a normal screen.
    endwin();
    throw;
  }
  endwin();
  std::cout << farewell;
  return status;
}

}  // namespace setupsim
