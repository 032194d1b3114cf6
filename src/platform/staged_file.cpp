/*
 * Creates and owns a staged file. create tries random names until one is made exclusively. The
 * move operations and the destructor hand the file on or remove it, so only the value that holds
 * the path unlinks it.
 */
#include "platform/staged_file.h"

#include <random>
#include <utility>

#include "base/path_text.h"
#include "platform/fs_os.h"
#include "platform/staged_file_os.h"

namespace kavrin::platform {

namespace fs = std::filesystem;

base::Result<StagedFile> StagedFile::create(const fs::path& dir, std::string_view stem,
                                            std::optional<unsigned> mode) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  StagedFile f;
  std::string base = temp_sibling_stem_text(stem);
  // Up to 16 names are tried. A taken name (nullopt) draws a new random part, while any other
  // failure returns at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path candidate =
        dir / base::path_from_text(temp_sibling_name(base, staged_owner_id(), rng(), ".part"));
    auto fd = KV_TRY(create_staged_exclusive(candidate, mode));
    if (!fd) continue;
    f.fd_ = *fd;
    f.path_ = std::move(candidate);
    return f;
  }
  return base::Error("failed to create a temporary file in " + base::path_text(dir));
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), kept_(other.kept_) {
  // An empty path makes the moved-from value's discard do nothing, so it cannot unlink the file it
  // gave away.
  other.path_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    other.path_.clear();
    fd_ = std::exchange(other.fd_, -1);
    kept_ = other.kept_;
  }
  return *this;
}

StagedFile::~StagedFile() {
  // A kept file is not unlinked, but its descriptor may still be open, so it is closed here.
  if (!kept_) discard();
  if (fd_ != -1) close_staged(fd_);
}

}  // namespace kavrin::platform
