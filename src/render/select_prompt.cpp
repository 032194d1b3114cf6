#include "render/select_prompt.h"

#include <algorithm>

#include "base/terminal_text.h"
#include "base/utf8.h"
#include "platform/key_reader.h"
#include "platform/process.h"
#include "render/term_style.h"
#include "render/text_width.h"

namespace kavrin::render {

namespace {

// The longest start of a single line of `text` that fits `columns`.
std::string fit_line(std::string_view text, size_t columns) {
  std::string clean = base::strip_terminal_controls(text);
  for (char& c : clean)
    if (c == '\n' || c == '\t') c = ' ';
  std::string out;
  size_t width = 0;
  for (size_t i = 0; i < clean.size();) {
    size_t start = i;
    char32_t cp = base::next_code_point(clean, i);
    size_t w = static_cast<size_t>(std::max(0, char_width(cp)));
    if (width + w > columns) break;
    width += w;
    out.append(clean, start, i - start);
  }
  return out;
}

}  // namespace

std::vector<std::string> select_frame(std::string_view prompt,
                                      const std::vector<std::string>& items, size_t cursor,
                                      size_t page, size_t columns) {
  std::vector<std::string> lines;
  size_t width = columns > 1 ? columns - 1 : 1;  // the last column would wrap on some terminals
  lines.push_back(fit_line(prompt, width));
  page = std::max<size_t>(1, std::min(page, items.size()));
  size_t first = cursor >= page ? cursor - page + 1 : 0;
  for (size_t i = first; i < items.size() && i < first + page; ++i)
    lines.push_back((i == cursor ? "> " : "  ") + fit_line(items[i], width > 2 ? width - 2 : 1));
  return lines;
}

base::Result<std::optional<size_t>> select_one(std::string_view prompt,
                                               const std::vector<std::string>& items,
                                               const SelectOptions& options) {
  if (items.empty()) return std::optional<size_t>();
  auto reader = KV_TRY(platform::TerminalKeyReader::open(options.terminal));
  // Only keys pressed once the list shows choose from it.
  reader.drop_pastes();
  reader.drop_typed_ahead();
  size_t cursor = std::min(options.initial, items.size() - 1);
  size_t drawn = 0;  // lines of the last frame
  auto clear = [&] {
    std::string s = "\r";
    if (drawn > 1) s += term::cursor_up(drawn - 1);
    s += term::kEraseBelow;
    reader.write(s);
  };
  std::optional<size_t> answer;
  base::Result<void> failure = base::ok();
  reader.write(term::kHideCursor);  // no blinking cursor over the list
  while (true) {
    size_t rows = static_cast<size_t>(std::max(reader.rows(), 3));
    size_t page = std::min(options.page_size, rows - 2);
    auto lines = select_frame(prompt, items, cursor, page,
                              static_cast<size_t>(std::max(reader.columns(), 4)));
    std::string frame;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i) frame += "\r\n";
      frame += lines[i];
    }
    if (drawn) clear();
    reader.write(frame);
    drawn = lines.size();
    page = lines.size() - 1;

    // A Ctrl+C pressed just before the picker took the keys came as a signal: it is this
    // picker's Ctrl+C, heard here rather than left for whatever reads next.
    auto key = platform::take_interrupt_request()
                   ? base::Result<platform::Key>(platform::Key{platform::KeyCode::Interrupt})
                   : reader.next();
    if (!key.ok()) {
      failure = std::move(key).error();
      break;
    }
    bool done = false;
    switch (key->code) {
      case platform::KeyCode::Up:
        cursor = cursor == 0 ? items.size() - 1 : cursor - 1;
        break;
      case platform::KeyCode::Down:
        cursor = cursor + 1 == items.size() ? 0 : cursor + 1;
        break;
      case platform::KeyCode::PageUp:
        cursor = cursor > page ? cursor - page : 0;
        break;
      case platform::KeyCode::PageDown:
        cursor = std::min(items.size() - 1, cursor + page);
        break;
      case platform::KeyCode::Home:
        cursor = 0;
        break;
      case platform::KeyCode::End:
        cursor = items.size() - 1;
        break;
      case platform::KeyCode::Enter:
        answer = cursor;
        done = true;
        break;
      case platform::KeyCode::Escape:
        done = options.cancellable;
        break;
      case platform::KeyCode::Char:
        if (key->ch == 'q') done = options.cancellable;
        break;
      case platform::KeyCode::Interrupt:
        // One that came as a signal while the list waited is this picker's as well.
        (void)platform::take_interrupt_request();
        if (!options.interrupt_cancels) failure = base::Error("操作已中断");
        done = true;
        break;
      case platform::KeyCode::EndOfInput:
        failure = base::Error("end of terminal input");
        done = true;
        break;
      case platform::KeyCode::Stop:  // SIGTERM, SIGHUP, the terminal's hang-up: nothing chosen
        failure = base::Error("操作已中断");
        done = true;
        break;
      default:  // keys that move no cursor over a list
        break;
    }
    if (done) break;
  }
  clear();
  std::string last = select_frame(prompt, items, cursor, 1, 1 << 20)[0];
  if (answer) last += ": " + fit_line(items[*answer], 1 << 20);
  reader.write(last + "\r\n" + std::string(term::kShowCursor));
  if (!failure.ok()) return std::move(failure).error();
  return answer;
}

}  // namespace kavrin::render
