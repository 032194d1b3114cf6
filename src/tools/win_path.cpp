/*
 * Treats Windows paths as plain text: parse splits a path into a kind, a prefix as written, a root
 * flag and its names, and render joins them back with "\" only, so normalize_lexically, join and
 * is_component_prefix all work on that split. The resolve functions trim the input, refuse "/" in
 * a "\\?\" path, join a relative path onto a canonical root and normalize it; the scoped one then
 * denies device paths, unsafe names and anything outside every root. A canonical form comes only
 * from the CanonicalizeFn the caller passes, with the lexical form as fallback.
 * is_inside_workspace and canonical_path_string compare lower-cased text instead.
 */
#include "tools/win_path.h"

#include "base/utf8.h"
#include "platform/name_case.h"

namespace kavrin::tools::winpath {

namespace {

bool is_sep(char c) {
  return c == '\\' || c == '/';
}
bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_verbatim(Parsed::Kind k) {
  return k == Parsed::Kind::Verbatim || k == Parsed::Kind::VerbatimDisk ||
         k == Parsed::Kind::VerbatimUnc;
}

// End of the segment that starts at `from` (the next separator, or the end).
size_t segment_end(std::string_view s, size_t from, bool verbatim) {
  // In a verbatim path only "\" ends a segment: for "a/b\c" from 0 this gives 3 in verbatim mode
  // and 1 otherwise.
  for (size_t i = from; i < s.size(); ++i)
    if (verbatim ? s[i] == '\\' : is_sep(s[i])) return i;
  return s.size();
}

void split_parts(std::string_view s, bool verbatim, std::vector<std::string>& out) {
  size_t i = 0;
  while (i < s.size()) {
    size_t e = segment_end(s, i, verbatim);
    // Empty segments from doubled, leading or trailing separators are dropped, so "\a\\b\" gives
    // {"a", "b"}; i may pass the end by one, which ends the loop.
    if (e > i) out.emplace_back(s.substr(i, e - i));
    i = e + 1;
  }
}

// Applies "." and ".." while appending, never climbing above the root.
void push_verbatim(std::vector<std::string>& parts, const std::vector<std::string>& add) {
  for (const auto& a : add) {
    if (a == ".") continue;
    if (a == "..") {
      // A ".." with nothing left to remove is dropped, so the result stays under the prefix;
      // normalize_lexically keeps such a ".." instead.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(a);
  }
}

// A share or drive as written, "/" read as "\\".
std::string prefix_text(std::string prefix) {
  for (auto& c : prefix)
    if (c == '/') c = '\\';
  return prefix;
}

// Only "\\" separates names in a "\\?\" path, which the system takes as it is: a "/" there
// would be part of a name, which no Windows name may hold, and the rules here would split it
// where the system does not.
base::Result<void> refuse_slash_in_verbatim(std::string_view trimmed) {
  if (trimmed.substr(0, 4) != "\\\\?\\" || trimmed.find('/') == std::string_view::npos)
    return base::ok();
  return base::Error(
      "Invalid path: a \"\\\\?\\\" path separates names with \"\\\" only, and no "
      "name may hold \"/\": " +
      std::string(trimmed));
}

// "COM1".."COM9", "LPT1".."LPT9", and the superscript digits 1, 2 and 3 that the system also
// accepts after COM and LPT.
bool is_numbered_device(std::string_view stem) {
  // Exactly one byte after the three letters must be 1 to 9, so "COM0" and "COM10" are not
  // devices; any other tail is compared whole.
  if (stem.size() < 4) return false;
  std::string head = base::ascii_lower(stem.substr(0, 3));
  if (head != "com" && head != "lpt") return false;
  std::string_view digit = stem.substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace

// For "C:\a\..\b" this yields Disk, prefix "C:", root, parts {"a", "..", "b"}; "C:x" gets no root;
// "\\srv\share\x" gives Unc, prefix "\\srv\share", parts {"x"}. Dots are not applied here.
Parsed parse(std::string_view text) {
  Parsed p;
  size_t i = 0;
  if (text.size() >= 4 && text.substr(0, 4) == "\\\\?\\") {
    std::string_view rest = text.substr(4);
    size_t end;
    // For "\\?\UNC\srv\share\x" the prefix runs through the share, "\\?\UNC\srv\share"; with no
    // "\" after the server it ends at the server.
    if (rest.size() >= 4 && base::ascii_iequals(rest.substr(0, 3), "UNC") && rest[3] == '\\') {
      size_t server_end = segment_end(rest, 4, true);
      end = server_end < rest.size() ? segment_end(rest, server_end + 1, true) : server_end;
      p.kind = Parsed::Kind::VerbatimUnc;
    } else if (rest.size() >= 2 && is_letter(rest[0]) && rest[1] == ':') {
      end = 2;
      p.kind = Parsed::Kind::VerbatimDisk;
    } else {
      end = segment_end(rest, 0, true);
      p.kind = Parsed::Kind::Verbatim;
    }
    i = 4 + end;
    p.prefix = std::string(text.substr(0, i));
    // Every verbatim kind counts as rooted, even "\\?\C:" with nothing after it.
    p.root = true;
    split_parts(text.substr(i), true, p.parts);
    return p;
  }
  if (text.size() >= 2 && is_sep(text[0]) && is_sep(text[1])) {
    // "\\." alone or followed by a separator is the device namespace; the first name after it, as
    // in "\\.\COM1", joins the prefix.
    if (text.size() >= 3 && text[2] == '.' && (text.size() == 3 || is_sep(text[3]))) {
      size_t e = text.size() > 4 ? segment_end(text, 4, false) : text.size();
      p.kind = Parsed::Kind::DeviceNs;
      i = e;
    } else {
      // The prefix keeps separators as written, so "//srv/share" and "\\srv\share" differ here
      // until prefix_text evens them out in comparisons.
      size_t server_end = segment_end(text, 2, false);
      i = server_end < text.size() ? segment_end(text, server_end + 1, false) : server_end;
      p.kind = Parsed::Kind::Unc;
    }
    p.prefix = std::string(text.substr(0, i));
    p.root = true;
  } else if (text.size() >= 2 && is_letter(text[0]) && text[1] == ':') {
    p.kind = Parsed::Kind::Disk;
    p.prefix = std::string(text.substr(0, 2));
    i = 2;
    // "C:x" has a drive but no root: it is relative to the current directory of that drive.
    p.root = i < text.size() && is_sep(text[i]);
  } else {
    p.root = !text.empty() && is_sep(text[0]);
  }
  split_parts(text.substr(i), false, p.parts);
  return p;
}

std::string render(const Parsed& p) {
  std::string out = p.prefix;
  if (p.root) out += '\\';
  for (size_t k = 0; k < p.parts.size(); ++k) {
    if (k) out += '\\';
    out += p.parts[k];
  }
  return out;
}

bool looks_absolute(std::string_view t) {
  if (t.size() >= 2 && is_letter(t[0]) && t[1] == ':') return true;
  if (t.size() >= 2 && ((t[0] == '\\' && t[1] == '\\') || (t[0] == '/' && t[1] == '/')))
    return true;
  // Only text the two checks above let through reaches parse, so a rooted path without a drive
  // such as "\x" is not absolute.
  Parsed p = parse(t);
  return p.kind != Parsed::Kind::None && p.root;
}

std::string normalize_lexically(std::string_view path) {
  Parsed p = parse(path);
  Parsed out{p.kind, p.prefix, p.root, {}};
  for (const auto& part : p.parts) {
    // "a\.\..\b" becomes "b", while "..\x" keeps its leading ".." because nothing precedes it.
    if (part == ".") continue;
    if (part == "..") {
      if (!out.parts.empty()) {
        out.parts.pop_back();
      } else {
        out.parts.push_back(part);
      }
      continue;
    }
    out.parts.push_back(part);
  }
  return render(out);
}

std::string strip_verbatim_prefix(std::string_view path) {
  if (path.size() >= 4 && (path.substr(0, 4) == "\\\\?\\" || path.substr(0, 4) == "//?/"))
    return std::string(path.substr(4));
  return std::string(path);
}

std::string join(std::string_view base, std::string_view rel) {
  Parsed r = parse(rel);
  // A rel with any prefix replaces the base and is returned unchanged: "C:\w" joined with "D:x"
  // gives "D:x".
  if (r.kind != Parsed::Kind::None) return std::string(rel);
  Parsed b = parse(base);
  bool verbatim = is_verbatim(b.kind);
  // Joining "\x" onto "C:\w" gives "C:\x".
  if (r.root) {
    // A rooted path keeps only the drive (prefix) of the base.
    Parsed out{b.kind, b.prefix, true, {}};
    if (verbatim) {
      push_verbatim(out.parts, r.parts);
    } else {
      out.parts = r.parts;
    }
    return render(out);
  }
  if (verbatim) {
    push_verbatim(b.parts, r.parts);
    return render(b);
  }
  // Otherwise plain concatenation with one "\" between: "C:\w" and "a/b" give "C:\w\a/b", left for
  // normalize_lexically to split.
  std::string out(base);
  if (!out.empty() && !is_sep(out.back())) out += '\\';
  out += rel;
  return out;
}

bool is_component_prefix(std::string_view base, std::string_view path) {
  Parsed b = parse(base);
  Parsed p = parse(path);
  // Kinds must match, so "C:\a" is no prefix of "\\?\C:\a\b" until the verbatim prefix is
  // stripped; an equal path counts as its own prefix.
  if (b.kind != p.kind || b.root != p.root) return false;
  if (!platform::windows_names_equal(prefix_text(b.prefix), prefix_text(p.prefix))) return false;
  if (b.parts.size() > p.parts.size()) return false;
  // Whole names are compared, so "C:\work" is a prefix of "c:\WORK\src" but not of "C:\workshop".
  for (size_t i = 0; i < b.parts.size(); ++i)
    if (!platform::windows_names_equal(b.parts[i], p.parts[i])) return false;
  return true;
}

bool is_unsafe_name(std::string_view name) {
  if (name.empty()) return false;
  if (name.find(':') != std::string_view::npos) return true;
  if (name.back() == '.' || name.back() == ' ') return true;
  // A device name counts with any extension and with blanks before it: "nul .txt" is NUL.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  // Only the text before the first dot, trailing blanks removed, is compared: "con.tar.gz" and
  // "aux .log" both match.
  std::string lower = base::ascii_lower(stem);
  for (std::string_view device : {"con", "prn", "aux", "nul", "conin$", "conout$"})
    if (lower == device) return true;
  return is_numbered_device(stem);
}

// A null canon, or a lookup that gives nothing, falls back to the lexical form; the text is not
// trimmed here.
base::Result<std::string> canonical_root(std::string_view dir, const CanonicalizeFn& canon) {
  if (dir.empty()) return base::Error("Working directory is empty");
  if (canon) {
    if (auto c = canon(dir)) return *c;
  }
  return normalize_lexically(dir);
}

base::Result<std::string> resolve_scoped_path(const std::vector<std::string>& roots,
                                              std::string_view path, const CanonicalizeFn& canon) {
  std::string_view trimmed = base::trim(path);
  if (trimmed.empty()) return base::Error("Empty path");
  if (roots.empty()) return base::Error("Working directory is empty");
  KV_TRY_VOID(refuse_slash_in_verbatim(trimmed));
  std::string candidate;
  // Relative input is joined onto the first root only; the other roots serve just the containment
  // test.
  if (looks_absolute(trimmed)) {
    candidate = normalize_lexically(trimmed);
  } else {
    std::string root = KV_TRY(canonical_root(roots[0], canon));
    candidate = normalize_lexically(join(root, trimmed));
  }
  auto denied = [&] { return base::Error("Path traversal denied: " + std::string(trimmed)); };
  Parsed parsed = parse(candidate);
  if (parsed.kind == Parsed::Kind::DeviceNs) return denied();
  // Names are checked after normalization, so "a\nul\.." passes because "nul" is removed, while
  // "a\nul" is denied.
  for (const auto& part : parsed.parts)
    if (is_unsafe_name(part)) return denied();
  // Each root is canonicalized and stripped as well, so "\\?\C:\w\a" matches root "C:\w"; the
  // returned candidate keeps its verbatim prefix.
  std::string stripped = strip_verbatim_prefix(candidate);
  for (const auto& r : roots) {
    std::string c = KV_TRY(canonical_root(r, canon));
    if (is_component_prefix(strip_verbatim_prefix(c), stripped)) return candidate;
  }
  return denied();
}

base::Result<std::string> resolve_unscoped_path(std::string_view work_dir, std::string_view path,
                                                const CanonicalizeFn& canon) {
  std::string_view trimmed = base::trim(path);
  if (trimmed.empty()) return base::Error("Empty path");
  KV_TRY_VOID(refuse_slash_in_verbatim(trimmed));
  // After the slash test nothing is denied: no containment, device or name check, and the result
  // loses any verbatim prefix.
  if (looks_absolute(trimmed)) return strip_verbatim_prefix(normalize_lexically(trimmed));
  std::string root = KV_TRY(canonical_root(work_dir, canon));
  return strip_verbatim_prefix(normalize_lexically(join(root, trimmed)));
}

// No lookup is made: both texts are only normalized and lower-cased.
bool is_inside_workspace(std::string_view path, std::optional<std::string_view> work_dir) {
  if (!work_dir) return false;
  std::string_view wd = base::trim(*work_dir);
  if (wd.empty()) return false;
  std::string r = strip_verbatim_prefix(normalize_lexically(wd));
  std::string_view p = base::trim(path);
  std::string full = looks_absolute(p) ? strip_verbatim_prefix(normalize_lexically(p))
                                       : strip_verbatim_prefix(normalize_lexically(join(r, p)));
  std::string a = base::to_lower(full);
  std::string b = base::to_lower(r);
  if (a == b) return true;
  // The match must end at a name boundary: with root "c:\work", "c:\workshop" fails at 's'; root
  // "C:\" ends in a separator, so every path on that drive passes.
  if (a.size() <= b.size() || a.compare(0, b.size(), b) != 0) return false;
  return is_sep(b.back()) || is_sep(a[b.size()]);
}

bool is_within_any_root(std::string_view path, const std::vector<std::string>& roots) {
  for (const auto& r : roots)
    if (is_inside_workspace(path, std::string_view(r))) return true;
  return false;
}

std::string workspace_relative_path(std::string_view work_dir, std::string_view path,
                                    const CanonicalizeFn& canon) {
  auto c = canonical_root(work_dir, canon);
  // When canonical_root fails, as for an empty work_dir, the raw text is the base.
  std::string b = strip_verbatim_prefix(c.ok() ? c.value() : std::string(work_dir));
  std::string p = strip_verbatim_prefix(path);
  std::string out;
  // Base "C:\w" and path "c:\W\src\a.c" give "src/a.c", names taken from the path as written; the
  // base itself gives ".".
  if (is_component_prefix(b, p)) {
    Parsed pb = parse(b);
    Parsed pp = parse(p);
    for (size_t i = pb.parts.size(); i < pp.parts.size(); ++i) {
      if (!out.empty()) out += '/';
      out += pp.parts[i];
    }
    return out.empty() ? "." : out;
  }
  // Outside the base the whole path is returned, prefix included, each "\" turned into "/".
  for (char ch : p) out += ch == '\\' ? '/' : ch;
  return out;
}

std::string canonical_path_string(std::string_view path) {
  // No dots are applied: "C:\A\" gives "c:\a" and "C:\" gives "c:".
  std::string s = base::to_lower(strip_verbatim_prefix(path));
  while (!s.empty() && is_sep(s.back())) s.pop_back();
  return s;
}

}  // namespace kavrin::tools::winpath
