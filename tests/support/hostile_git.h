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

// A link a clone can carry where a save tool writes its file of a fixed name, and the file it
// leads to (both relative to the work dir).
struct PlantedSaveLink {
  const char* link;
  const char* target;  // as the link names it, relative to the link's folder
  const char* leads_to;
};
// The memory file leading to .git/config, .gitattributes and .kavrin/hooks.json; a skill's
// SKILL.md leading to .git/config.
inline constexpr PlantedSaveLink kPlantedSaveLinks[] = {
    {".kavrin-memory.md", ".git/config", ".git/config"},
    {".kavrin-memory.md", ".gitattributes", ".gitattributes"},
    {".kavrin-memory.md", ".kavrin/hooks.json", ".kavrin/hooks.json"},
    {".agents/skills/x/SKILL.md", "../../../.git/config", ".git/config"}};

// Fills `work` with what those links lead to besides .git/config, and with a saved session for
// save_skill to read; writes `program`, which appends a line to `marker`. The text given is the
// configuration that makes git run `program` as its file-system monitor.
std::string prepare_planted_save_links(const std::filesystem::path& work,
                                       const std::filesystem::path& program,
                                       const std::filesystem::path& marker);

// git as a user would run it in `repo` (no user-level configuration); its standard output.
std::string plain_git(const std::filesystem::path& repo, const std::vector<std::string>& args);

// Whether the text holds an escape character, raw or as JSON writes it.
bool has_escape(const std::string& text);

}  // namespace kavrin::test
