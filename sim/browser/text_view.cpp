/*
 * Turns form sets into indented plain text. RenderFormSet writes a header line, then a Renderer
 * prints the first form and descends into linked forms: Form builds a page through the Browser,
 * Entry formats its lines, and Follow calls Form again for a link's target. The ids of the forms
 * being printed are kept in path_, which stops link loops and limits depth, while the text gathers
 * in out_ until Take moves it out.
 */
#include "sim/browser/text_view.h"

#include <algorithm>

namespace sim::browser {

size_t TextWidth(const std::string& utf8) {
  // UTF-8 continuation bytes have the top bits 10, so skipping them counts code points: "é" is C3
  // A9, and A9 & C0 is 80, giving 1.
  return size_t(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
}

namespace {

std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string Trim(std::string s) {
  s = TrimRight(std::move(s));
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

class Renderer {
 public:
  Renderer(Browser& b, const FormSetModel& s, const TextViewOptions& o) : b_(b), s_(s), o_(o) {}

  void Form(const sim::browser::Form& form, size_t indent) {
    // Pushed before any line is printed, so that a link back to this form is recognized. The pop
    // at the end lets the same form appear again under a sibling link.
    path_.push_back(form.id);
    const Page page = b_.BuildPage(s_, form);
    Emit(indent, "[" + Trim(page.title) + "]");
    for (size_t i = 0; i < page.lines.size(); ++i) {
      // A subtitle opens a section: a blank line sets it off.
      if (i > 0 && page.lines[i].kind == LineKind::Heading) Emit(0, "");
      Entry(page.lines[i], indent + 2);
    }
    path_.pop_back();
  }

  std::string Take() { return std::move(out_); }
  void Emit(size_t indent, const std::string& text) {
    // Trimming after the indent is added keeps blank lines empty and drops padding at the end of a
    // line.
    out_ += TrimRight(std::string(indent, ' ') + text) + "\n";
  }

 private:
  void Entry(const Line& line, size_t indent) {
    const std::string prompt = Trim(line.prompt);
    std::string text;
    switch (line.kind) {
      case LineKind::Heading:
        text = prompt;
        break;
      case LineKind::Text:
      case LineKind::Action:
        text = Columns(prompt, Trim(line.value));
        break;
      case LineKind::Question:
        text = Columns(prompt, "[" + QuestionValue(line) + "]");
        break;
      case LineKind::Link:
        text = "> " + prompt;
        break;
    }
    if (line.grayed) text += "  (greyed)";
    Emit(indent, text);
    // A greyed link is still followed, since graying only adds the suffix.
    if (line.kind == LineKind::Link) Follow(line, indent + 4);
  }

  static std::string QuestionValue(const Line& line) {
    if (line.item_kind == ItemKind::Password) return "Enter";
    return line.value;
  }

  std::string Columns(const std::string& left, const std::string& right) const {
    if (right.empty()) return left;
    const size_t w = TextWidth(left);
    // With a prompt width of 32, "Boot Mode" (9 wide) gets 23 spaces. A prompt of 32 or more gets
    // one space, so the columns never touch.
    return left + std::string(w < o_.prompt_width ? o_.prompt_width - w : 1, ' ') + right;
  }

  void Follow(const Line& line, size_t indent) {
    const sim::browser::Form* target = s_.FindForm(line.target_form);
    if (!target) {
      Emit(indent, "(form " + std::to_string(line.target_form) + " does not exist)");
      return;
    }
    // Tested before the depth limit, so a loop ends quietly with just the link line, even at full
    // depth.
    if (std::find(path_.begin(), path_.end(), target->id) != path_.end()) return;
    // The path includes the current form, so with a limit of 8 the eighth nested form prints this
    // notice instead of a ninth.
    if (path_.size() >= o_.max_depth) {
      Emit(indent, "(links nested too deep)");
      return;
    }
    Form(*target, indent);
  }

  Browser& b_;
  const FormSetModel& s_;
  const TextViewOptions& o_;
  std::vector<UINT16> path_;
  std::string out_;
};

}  // namespace

std::string RenderFormSet(Browser& browser, const FormSetModel& set, const TextViewOptions& options) {
  Renderer r(browser, set, options);
  std::string title = Trim(browser.Text(set.handle, set.title));
  if (title.empty()) title = "Form set";
  r.Emit(0, "=== " + title + " (class " + std::to_string(set.form_class) + ", handle " +
                std::to_string(set.handle) + ") ===");
  // The first form is the form set's page; the others are shown where a
  // link that is not suppressed leads to them, as a browser reaches them.
  if (!set.forms.empty()) r.Form(set.forms.front(), 0);
  return r.Take();
}

std::string RenderFormSets(Browser& browser, const std::vector<FormSetModel>& sets,
                           const TextViewOptions& options) {
  std::string out;
  for (size_t i = 0; i < sets.size(); ++i) {
    if (i) out += "\n";
    out += RenderFormSet(browser, sets[i], options);
  }
  return out;
}

}  // namespace sim::browser
