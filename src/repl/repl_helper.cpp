/*
 * Gives the line editor three services for the chat's input line: colouring chosen by the line's
 * first character, a completion hint shown only while the cursor sits at the end of a slash line,
 * and Tab candidates. Slash lines draw their names from the fixed table and from the custom
 * commands, which are loaded from the config and work dirs on each call. Other lines complete the
 * word before the cursor against the entries of the work dir.
 */
#include "repl/repl_helper.h"

#include <algorithm>
#include <system_error>

#include "base/path_text.h"
#include "base/terminal_text.h"
#include "base/utf8.h"
#include "platform/dir_entry.h"
#include "render/term_style.h"
#include "repl/custom_commands.h"
#include "repl/slash_command.h"

namespace kavrin::repl {

namespace sgr = render::sgr;

// Control characters are stripped first, so every branch tests and paints the cleaned text; a line
// starting with "@@" falls through uncoloured.
std::string highlight_repl_input(std::string_view line) {
  std::string text = base::strip_terminal_controls(line);
  if (text.empty()) return {};
  if (text.front() == '!') return render::paint(true, sgr::kBoldYellow, text);
  if (text.front() == '@' && !text.starts_with("@@"))
    return render::paint(true, sgr::kBoldCyan, text);
  if (text.front() == '/') {
    size_t i = 0;
    size_t word_end = text.size();
    while (i < text.size()) {
      size_t start = i;
      // next_code_point advances i past one code point, and word_end stops at the first white
      // space, so "/model  x" paints "/model" cyan and "  x" dim.
      if (base::is_unicode_white_space(base::next_code_point(text, i))) {
        word_end = start;
        break;
      }
    }
    std::string out = render::paint(true, sgr::kBoldCyan, text.substr(0, word_end));
    if (word_end < text.size())
      out += render::paint(true, sgr::kBrightBlack, text.substr(word_end));
    return out;
  }
  return text;
}

std::string ReplHelper::highlight(std::string_view line) const {
  if (!styled_) return base::strip_terminal_controls(line);
  return highlight_repl_input(line);
}

std::optional<std::string> ReplHelper::hint(std::string_view line, size_t cursor) const {
  // Returns only the missing tail of the first longer name that extends the line, built-ins in
  // table order before custom ones: "/mo" hints "del", and a complete name hints nothing.
  if (line.empty() || cursor != line.size() || line.front() != '/') return std::nullopt;
  for (std::string_view name : kSlashCommandNames) {
    if (name.size() > line.size() && name.starts_with(line))
      return std::string(name.substr(line.size()));
  }
  for (const auto& c : load_custom_commands(config_dir_, work_dir_)) {
    std::string name = "/" + c.name;
    if (name.size() > line.size() && name.starts_with(line)) return name.substr(line.size());
  }
  return std::nullopt;
}

Completion ReplHelper::complete(std::string_view line, size_t cursor) const {
  Completion result;
  cursor = std::min(cursor, line.size());
  std::string_view prefix = line.substr(0, cursor);
  if (!line.empty() && line.front() == '/') {
    for (std::string_view name : matching_command_names(prefix))
      result.candidates.emplace_back(name);
    for (const auto& c : load_custom_commands(config_dir_, work_dir_)) {
      std::string name = "/" + c.name;
      if (name.starts_with(prefix)) result.candidates.push_back(std::move(name));
    }
    // A custom command sharing a built-in's name would appear twice, so the sorted list is
    // deduplicated; start 0 means the whole line is replaced by the candidate.
    std::sort(result.candidates.begin(), result.candidates.end());
    result.candidates.erase(std::unique(result.candidates.begin(), result.candidates.end()),
                            result.candidates.end());
    result.start = 0;
    return result;
  }
  // The word under completion: the run of non-white-space characters that ends at the cursor
  // (empty after white space).
  size_t word_start = 0;
  // word_start ends up just past the last white-space code point before the cursor: for "cat sr"
  // with the cursor at 6 it is 4, and the word is "sr".
  for (size_t i = 0; i < prefix.size();) {
    if (base::is_unicode_white_space(base::next_code_point(prefix, i))) word_start = i;
  }
  std::string_view word = prefix.substr(word_start);
  result.start = word_start;
  // A word with a path separator gets no candidates, since only the work dir's own entries are
  // listed.
  if (word.find('/') != std::string_view::npos || word.find('\\') != std::string_view::npos) {
    result.start = 0;
    return result;
  }
  std::error_code ec;
  // The error_code overloads keep a missing or unreadable dir from throwing; it just yields no
  // candidates.
  std::filesystem::directory_iterator it(work_dir_, ec);
  if (ec) return result;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = base::lossy_utf8(base::path_text(it->path().filename()));
    // Hidden names are left out even when the word itself starts with a dot.
    if (name.starts_with('.') || !name.starts_with(word)) continue;
    std::error_code dec;
    // is_directory follows links, so the is_link test keeps a link to a directory from getting the
    // trailing slash.
    if (it->is_directory(dec) && !platform::is_link(it->path())) name += '/';
    result.candidates.push_back(std::move(name));
  }
  std::sort(result.candidates.begin(), result.candidates.end());
  return result;
}

}  // namespace kavrin::repl
