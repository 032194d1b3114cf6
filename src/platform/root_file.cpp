#include "platform/root_file.h"

#include <initializer_list>
#include <mutex>
#include <set>
#include <system_error>

#include "base/log.h"
#include "base/path_text.h"
#include "base/utf8.h"
#include "platform/dir_entry.h"
#include "platform/real_path.h"
#include "platform/regular_file.h"

namespace kavrin::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRootFileTarget = "kavrin::files";

// Whether this warning was given already. The chat reads the command files again at every key
// of a slash line; one line per skipped file and reason is enough.
bool said_before(const std::string& text) {
  static std::mutex mu;
  static std::set<std::string> said;
  std::lock_guard lock(mu);
  return !said.insert(text).second;
}

void warn_not_read(const fs::path& path, const std::string& why,
                   std::initializer_list<base::LogField> fields = {}) {
  std::string text = base::lossy_utf8(base::path_text(path)) + " " + why + "; not read";
  if (!base::log_enabled(base::LogLevel::Warn, kRootFileTarget) || said_before(text)) return;
  base::log_event(base::LogLevel::Warn, kRootFileTarget, text, fields);
}

// Whether `path` is `folder` or lies below it; both resolved by the system, so each has one
// spelling.
bool lies_within_resolved(const fs::path& folder, const fs::path& path) {
  auto p = path.begin();
  for (const fs::path& name : folder) {
    if (name.empty()) continue;
    if (p == path.end() || *p != name) return false;
    ++p;
  }
  return true;
}

}  // namespace

std::optional<std::string> read_root_file(const fs::path& path, const RootFileLimits& limits) {
  if (entry_kind(path) == EntryKind::missing) return std::nullopt;
  std::error_code ec;
  // Resolving reads links only; nothing is opened, so a FIFO cannot block here.
  std::optional<fs::path> real = real_path(path);
  if (!real) return std::nullopt;
  if (limits.root) {
    std::optional<fs::path> real_root = real_path(*limits.root);
    if (!real_root || !lies_within_resolved(*real_root, *real)) {
      warn_not_read(path, "leads outside the workspace");
      return std::nullopt;
    }
  }
  fs::file_status st = fs::status(*real, ec);
  if (ec) {
    warn_not_read(path, "cannot be read (" + ec.message() + ")");
    return std::nullopt;
  }
  if (fs::is_directory(st)) return std::nullopt;
  if (!fs::is_regular_file(st)) {
    warn_not_read(path, "is not a regular file");
    return std::nullopt;
  }
  uintmax_t size = fs::file_size(*real, ec);
  if (!ec && size > limits.max_bytes) {
    warn_not_read(
        path, "is larger than " + std::to_string(limits.max_bytes) + " bytes",
        {{"size", static_cast<uint64_t>(size)}, {"max", static_cast<uint64_t>(limits.max_bytes)}});
    return std::nullopt;
  }
  // The opened descriptor is checked again: the entry may have changed since.
  auto text = read_regular_file(*real, {.max_bytes = limits.max_bytes, .follow_link = false});
  if (!text.ok()) {
    warn_not_read(path, "cannot be read (" + text.error().message() + ")");
    return std::nullopt;
  }
  return std::move(text).value();
}

}  // namespace kavrin::platform
