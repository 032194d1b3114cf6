// A new file created exclusively beside its target under a unique name, filled piece by piece,
// synced, and only then put in place: either over the target, or only where nothing stands yet.
// Until it is placed or kept, it is removed when the value goes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kavrin::platform {

class StagedFile {
 public:
  // Creates "<dir>/.<stem>.<pid>.<random>.part" with O_EXCL and without following a link;
  // without a mode, 0666 less the umask.
  static base::Result<StagedFile> create(const std::filesystem::path& dir, std::string_view stem,
                                         std::optional<unsigned> mode = std::nullopt);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  const std::filesystem::path& path() const { return path_; }
  base::Result<void> write(std::string_view data);
  // Syncs and closes; `mode` (when given) is set before the sync.
  base::Result<void> finish(std::optional<unsigned> mode = std::nullopt);
  // Renames over `target` (a link there is replaced, not followed) and syncs the directory.
  base::Result<void> replace(const std::filesystem::path& target);
  // Puts the file at `target` only when nothing of that name exists (a dangling link counts as
  // existing); false when something does, and the staged file is removed.
  base::Result<bool> place_new(const std::filesystem::path& target);
  // Leaves the file where it is (its path stays valid).
  void keep() { kept_ = true; }
  // Removes the file now.
  void discard();

 private:
  StagedFile() = default;
  std::filesystem::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

// Permission bits of a file (links followed).
base::Result<unsigned> file_mode(const std::filesystem::path& path);

}  // namespace kavrin::platform
