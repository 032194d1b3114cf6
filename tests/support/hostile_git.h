// Repositories whose configuration tells git to start a program wherever it can while it only
// reads (the file-system monitor, an external diff, a diff driver's command and textconv, a
// pager, the post-index-change hook) and to colour its output always. Kavrin must start none of
// them and send no colour to the model.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kavrin::test {

// Commits `a.txt` ("one\n") on branch main in the existing repository `repo`, then plants the
// configuration (every program appends a line to `marker`) and changes `a.txt` to "one\ntwo\n".
// Checks that plain git does run the programs there, then removes `marker`.
void plant_hostile_git_config(const std::filesystem::path& repo,
                              const std::filesystem::path& marker);

// Commits `a.txt` ("one\n") on branch main in the existing repository `repo`, deletes its blob
// and makes the repository a partial clone whose promisor remote `origin` is `url`, with the
// `settings` (key, value) added to its configuration; then changes `a.txt`. Reading the old
// text of `a.txt` (a diff) now makes git fetch it from origin, through whatever the settings
// name for that transport.
void plant_lazy_fetch(const std::filesystem::path& repo, const std::string& url,
                      const std::vector<std::pair<std::string, std::string>>& settings);

// A repository in `repo` whose `core.worktree` names `elsewhere`, where a file "id_rsa" is in
// the index (as "placeholder") and holds `secret`, and an untracked "elsewhere.txt" lies; `repo`
// itself holds the committed "a.txt". Plain git lists both of elsewhere's files, and its diff
// shows the secret.
void plant_foreign_work_tree(const std::filesystem::path& repo,
                             const std::filesystem::path& elsewhere, const std::string& secret);

// git as a user would run it in `repo` (no user-level configuration); its standard output.
std::string plain_git(const std::filesystem::path& repo, const std::vector<std::string>& args);

// Whether the text holds an escape character, raw or as JSON writes it.
bool has_escape(const std::string& text);

}  // namespace kavrin::test
