/*
 * Lays out a session folder under the work dir and writes its manifest.json as a single JSON
 * object. The version, token estimate and timestamps are fixed, so each test gets the same
 * manifest for the same arguments.
 */
#include "support/saved_session.h"

#include <fstream>

#include "base/json.h"
#include "base/path_text.h"

namespace kavrin::test {

std::filesystem::path make_session_dir(const std::filesystem::path& work, const std::string& id) {
  auto dir = work / ".kavrin" / "sessions" / id;
  std::filesystem::create_directories(dir);
  // Sets owner-only access exactly, whatever mode the umask left when the folder was created.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  return dir;
}

void write_session_manifest(const std::filesystem::path& dir, const std::filesystem::path& work,
                            const std::string& id, size_t msg_count, uint32_t epoch) {
  std::ofstream(dir / "manifest.json") << base::Json{
      {"version", 1},
      {"session_id", id},
      {"work_dir", base::path_text(work)},
      {"committed_epoch", epoch},
      {"msg_count", msg_count},
      {"estimated_tokens", 0},
      {"created_at", "2026-12-15T00:00:00Z"},
      {"updated_at", "2026-12-15T00:00:00Z"}}.dump();
}

}  // namespace kavrin::test
