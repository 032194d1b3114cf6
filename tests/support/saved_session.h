// A saved chat session written by a test as the product would have left it: its private folder
// under the work dir's sessions and a manifest for a log the test writes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace kavrin::test {

// `<work>/.kavrin/sessions/<id>`, created with owner-only permissions.
std::filesystem::path make_session_dir(const std::filesystem::path& work, const std::string& id);
// The session's manifest.json for a log of `msg_count` records, the system prompt included,
// committed at `epoch`.
void write_session_manifest(const std::filesystem::path& dir, const std::filesystem::path& work,
                            const std::string& id, size_t msg_count, uint32_t epoch = 0);

}  // namespace kavrin::test
