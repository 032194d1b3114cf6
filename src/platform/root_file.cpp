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

}  // namespace

RootFileRead read_root_file_quietly(const fs::path& path, const RootFileLimits& limits) {
  auto skipped = [](RootFileSkip why, std::string detail = {}) {
    return RootFileRead{.bytes = std::nullopt, .skipped = why, .detail = std::move(detail)};
  };
  if (entry_kind(path) == EntryKind::missing) return {};
  std::error_code ec;
  // Resolving reads links only; nothing is opened, so a FIFO cannot block here.
  std::optional<fs::path> real = real_path(path);
  if (!real) return {};
  std::optional<fs::path> real_root;
  if (limits.root) {
    real_root = real_path(*limits.root);
    if (!real_root || !resolved_path_lies_within(*real_root, *real))
      return skipped(RootFileSkip::LeadsOutside);
  }
  fs::file_status st = fs::status(*real, ec);
  if (ec) return skipped(RootFileSkip::Unreadable, ec.message());
  if (fs::is_directory(st)) return {};
  if (!fs::is_regular_file(st)) return skipped(RootFileSkip::NotRegular);
  uintmax_t size = fs::file_size(*real, ec);
  if (!ec && size > limits.max_bytes) {
    RootFileRead read = skipped(RootFileSkip::TooLarge);
    read.size = size;
    return read;
  }
  // The opened descriptor is checked again: the entry, or a folder on its way, may have been
  // swapped for a link since.
  auto text = read_regular_file(*real, {.max_bytes = limits.max_bytes,
                                        .follow_link = false,
                                        .within = real_root,
                                        .own_only = limits.own_only});
  if (!text.ok() && text.error().is(base::ErrorKind::OutsideRoot))
    return skipped(RootFileSkip::LeadsOutside);
  // Another account's file is none of this user's rules: passed over without a word.
  if (!text.ok() && text.error().is(base::ErrorKind::OtherUsers)) return {};
  if (!text.ok()) return skipped(RootFileSkip::Unreadable, text.error().message());
  return {.bytes = std::move(text).value()};
}

std::optional<std::string> read_root_file(const fs::path& path, const RootFileLimits& limits) {
  RootFileRead read = read_root_file_quietly(path, limits);
  if (!read.skipped) return std::move(read.bytes);
  switch (*read.skipped) {
    case RootFileSkip::LeadsOutside:
      warn_not_read(path, "leads outside the workspace");
      break;
    case RootFileSkip::NotRegular:
      warn_not_read(path, "is not a regular file");
      break;
    case RootFileSkip::TooLarge:
      warn_not_read(path, "is larger than " + std::to_string(limits.max_bytes) + " bytes",
                    {{"size", read.size}, {"max", static_cast<uint64_t>(limits.max_bytes)}});
      break;
    case RootFileSkip::Unreadable:
      warn_not_read(path, "cannot be read (" + read.detail + ")");
      break;
  }
  return std::nullopt;
}

}  // namespace kavrin::platform
