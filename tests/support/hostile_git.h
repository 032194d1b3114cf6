// A repository whose configuration tells git to start a program wherever it can while it only
// reads (the file-system monitor, an external diff, a diff driver's command and textconv, a
// pager, the post-index-change hook) and to colour its output always. Kavrin must start none of
// them and send no colour to the model.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kavrin::test {

// Commits `a.txt` ("one\n") on branch main in the existing repository `repo`, then plants the
// configuration (every program appends a line to `marker`) and changes `a.txt` to "one\ntwo\n".
// Checks that plain git does run the programs there, then removes `marker`.
void plant_hostile_git_config(const std::filesystem::path& repo,
                              const std::filesystem::path& marker);

// Whether the text holds an escape character, raw or as JSON writes it.
bool has_escape(const std::string& text);

}  // namespace kavrin::test
