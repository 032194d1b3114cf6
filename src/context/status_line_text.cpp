/*
 * Turns a status-line command's output into one display line, preferring a JSON "text" member over
 * joining the lines.
 */
#include "context/status_line_text.h"

#include "base/json.h"
#include "base/utf8.h"

namespace kavrin::context {

std::string statusline_display_text(std::string_view output) {
  std::string_view t = base::trim(output);
  if (t.empty()) return {};
  auto doc = base::parse_json(t);
  if (doc.ok() && doc->is_object()) {
    auto it = doc->find("text");
    // A JSON object without a string "text" falls through, and its raw lines are joined instead;
    // for example "a\n\n b" gives "a · b".
    if (it != doc->end() && it->is_string())
      return std::string(base::trim(it->get_ref<const std::string&>()));
  }
  std::string out;
  size_t start = 0;
  while (start <= t.size()) {
    size_t nl = t.find('\n', start);
    size_t end = nl == std::string_view::npos ? t.size() : nl;
    std::string_view line = base::trim(t.substr(start, end - start));
    if (!line.empty()) {
      if (!out.empty()) out += " · ";
      out += line;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace kavrin::context
