#include "platform/root_file.h"

#include <initializer_list>
#include <mutex>
#include <set>
#include <system_error>

#include "base/log.h"
#include "base/path_text.h"
#include "base/utf8.h"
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

}  // namespace

std::optional<std::string> read_root_file(const fs::path& path, const RootFileLimits& limits) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
  // Resolving reads links only; nothing is opened, so a FIFO cannot block here.
  std::optional<fs::path> real = real_path(path);
  if (!real) return std::nullopt;
  std::optional<fs::path> real_root;
  if (limits.root) {
    real_root = real_path(*limits.root);
    if (!real_root || !resolved_path_lies_within(*real_root, *real)) {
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
  // The opened descriptor is checked again: the entry, or a folder on its way, may have been
  // swapped for a link since.
  auto text = read_regular_file(*real, {.max_bytes = limits.max_bytes,
                                        .follow_link = false,
                                        .within = real_root,
                                        .own_only = limits.own_only});
  if (!text.ok() && text.error().message().starts_with(kLeadsOutsideText)) {
    warn_not_read(path, "leads outside the workspace");
    return std::nullopt;
  }
  // Another account's file is none of this user's rules: passed over without a word.
  if (!text.ok() && text.error().message() == kOtherUsersFileText) return std::nullopt;
  if (!text.ok()) {
    warn_not_read(path, "cannot be read (" + text.error().message() + ")");
    return std::nullopt;
  }
  return std::move(text).value();
}

}  // namespace kavrin::platform
