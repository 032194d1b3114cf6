/*
 * Prepares an atomic write for the system half, write_file_atomic_at: an optional link refusal,
 * links followed to their final target, and the target's folder. temp_sibling_name builds
 * temporary names ".STEM.PID.HEX16" plus an ending. is_temp_sibling_name and
 * is_any_temp_sibling_name parse that same shape back, so the stale-file sweep removes only names
 * of that shape. Error codes become text by their category.
 */
#include "platform/fs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/path_text.h"
#include "platform/dir_entry.h"
#include "platform/fs_os.h"

namespace kavrin::platform {

namespace fs = std::filesystem;

base::Result<void> refuse_link_at(const fs::path& path) {
  if (is_link(path)) return base::Error(base::path_text(path) + " is a link; not written");
  return base::ok();
}

base::Result<void> write_file_atomic(const fs::path& path_in, std::string_view data,
                                     const AtomicWriteOptions& opts) {
  // A link that appears after this check is replaced by the rename, never followed.
  if (opts.refuse_link) KV_TRY_VOID(refuse_link_at(path_in));
  fs::path path = path_in;
  // Follow a symlink to its final target so the link itself stays.
  for (int hops = 0; opts.follow_link && !opts.refuse_link && hops < 40; ++hops) {
    if (!is_link(path)) break;
    std::error_code ec;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    // A relative target counts from the link's own folder: a link "d/x" to "../y" gives "d/../y".
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  fs::path dir = path.parent_path();
  // A bare name has an empty parent, so the current folder is opened instead.
  if (dir.empty()) dir = ".";
  return write_file_atomic_at(path, dir, data, opts);
}

std::string error_code_text(const std::error_code& ec) {
  if (ec.category() == std::system_category()) return os_error_text(ec.value());
  if (ec.category() == std::generic_category())
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  return ec.message();
}

std::string temp_sibling_stem_text(std::string_view name) {
  // Keeps at most 100 bytes and backs off continuation bytes: with a two-byte character at bytes
  // 99 and 100, the cut moves to 99.
  size_t cut = std::min<size_t>(name.size(), 100);
  // Not inside a UTF-8 character: the stem is a name of its own on Windows.
  while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
    --cut;
  return std::string(name.substr(0, cut));
}

std::string temp_sibling_stem(const fs::path& target) {
  return temp_sibling_stem_text(base::path_text(target.filename()));
}

std::string temp_sibling_name(std::string_view stem, uint64_t pid, uint64_t random,
                              std::string_view ending) {
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".%llu.%016llx", static_cast<unsigned long long>(pid),
                static_cast<unsigned long long>(random));
  // For example, stem "a.txt", pid 42 and random 255 give ".a.txt.42.00000000000000ff.tmp".
  return "." + std::string(stem) + suffix + std::string(ending);
}

bool is_temp_sibling_name(std::string_view name, std::string_view stem) {
  std::string head = "." + std::string(stem) + ".";
  if (!name.starts_with(head) || !name.ends_with(".tmp")) return false;
  // Guards the subtraction below when head and ".tmp" overlap, as in ".a.tmp" for stem "a".
  if (name.size() < head.size() + 4) return false;
  std::string_view mid = name.substr(head.size(), name.size() - head.size() - 4);
  size_t dot = mid.find('.');
  if (dot == 0 || dot == std::string_view::npos) return false;
  std::string_view pid = mid.substr(0, dot), hex = mid.substr(dot + 1);
  auto all = [](std::string_view t, auto pred) {
    return std::all_of(t.begin(), t.end(), [&](char c) { return pred(c); });
  };
  // Only lowercase hex of exactly 16 digits, as %016llx writes it, so a second dot or a user's
  // suffix fails.
  return all(pid, [](char c) { return c >= '0' && c <= '9'; }) && hex.size() == 16 &&
         all(hex, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_any_temp_sibling_name(std::string_view name) {
  if (!name.ends_with(".tmp")) return false;
  std::string_view body = name.substr(0, name.size() - 4);
  // Reads the stem back from the right: the last dot opens the hex part and the one before it the
  // pid. The stem lies between the leading dot and the pid. ".a.b.42.<16 hex>.tmp" yields "a.b",
  // and an empty stem is refused.
  size_t hex_dot = body.rfind('.');
  if (hex_dot == std::string_view::npos || hex_dot == 0) return false;
  size_t pid_dot = body.rfind('.', hex_dot - 1);
  if (pid_dot == std::string_view::npos || pid_dot < 2) return false;
  return is_temp_sibling_name(name, name.substr(1, pid_dot - 1));
}

namespace {

template <class Ours>
void remove_stale_temp_files_where(const fs::path& dir, const Ours& ours) {
  constexpr auto kStaleAge = std::chrono::hours(1);
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  auto now = fs::file_time_type::clock::now();
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    // The name is checked first, so other files cost no status call.
    if (!ours(base::path_text(it->path().filename()))) continue;
    std::error_code kind_ec, time_ec, gone_ec;
    if (entry_kind(it->path(), kind_ec) != EntryKind::file) continue;
    auto written = fs::last_write_time(it->path(), time_ec);
    // An entry whose kind or time cannot be read stays, as does one dated in the future. A failed
    // removal is ignored.
    if (!kind_ec && !time_ec && now - written > kStaleAge) fs::remove(it->path(), gone_ec);
  }
}

}  // namespace

void remove_stale_temp_siblings(const fs::path& dir, std::string_view stem) {
  remove_stale_temp_files_where(
      dir, [&](std::string_view name) { return is_temp_sibling_name(name, stem); });
}

void remove_stale_temp_files(const fs::path& dir) {
  remove_stale_temp_files_where(dir, is_any_temp_sibling_name);
}

}  // namespace kavrin::platform
