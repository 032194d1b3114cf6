// The trust decision for a work dir's own requests, taken once as a front end starts: what
// .kavrin/hooks.json and .kavrin/settings.json ask for that runs commands or loosens the gate,
// shown to the person at the terminal and asked about once (the answer is stored with a digest
// of both files, config/workspace_trust.h), or ignored with one warning where nobody can answer.
// The REPL and a text run with a terminal ask; json, stream-json and a text run without a
// terminal do not. The hooks themselves are filtered where they are loaded (load_hooks), so a
// front end cannot forget them; the mode and the status-line command go through the settings
// that apply_workspace_trust returns.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/workspace_files.h"
#include "config/workspace_settings.h"

namespace kavrin::gate {

struct WorkspaceRequests {
  std::vector<std::string> hooks;              // "EVENT: COMMAND", file order
  std::optional<std::string> permission_mode;  // only a mode that loosens the gate
  std::optional<std::string> statusline;       // a command that is not blank
  bool empty() const { return hooks.empty() && !permission_mode && !statusline; }
};

// A mode that lets calls run unasked (accept_edits or bypass, under any of their spellings).
// default and plan only tighten the gate and always apply; a value that is no mode stays too,
// so that it is reported as invalid where the mode is read.
bool permission_mode_loosens(const std::optional<std::string>& mode);

// What the work dir's files ask for that needs trust: the hooks in the bytes read of
// hooks.json (none, and no warning, when they are invalid: loading them says so), and what
// `settings` (parsed from the same read's settings.json) asks for.
WorkspaceRequests workspace_requests(const config::WorkspaceFiles& files,
                                     const config::WorkspaceSettings& settings);

struct WorkspaceTrust {
  // Whether the requests apply (also true when there are none).
  bool trusted = true;
  WorkspaceRequests requests;
  // One line for standard error when requests are ignored without anybody having been asked
  // now ("" otherwise).
  std::string warning;
};

// Asks one yes/no question at the terminal; true only for yes.
using TrustAsker = std::function<bool(std::string_view question)>;

// The decision for the work dir's files as read once (`settings` parsed from files.settings):
// nothing to decide, KAVRIN_TRUST_WORKSPACE=1, the stored decision for these very bytes, else
// the answer of `ask` (stored; a failure to store is logged, and the hooks then stay off, as
// load_hooks reads the store), else (no asker) untrusted with the warning. A stored no gives
// the warning too.
WorkspaceTrust settle_workspace_trust(const config::WorkspaceFiles& files,
                                      const config::WorkspaceSettings& settings,
                                      const TrustAsker& ask);

// The settings with what the decision does not allow removed (a loosening mode, the
// status-line command); what only tightens the gate stays.
config::WorkspaceSettings apply_workspace_trust(config::WorkspaceSettings settings,
                                                const WorkspaceTrust& trust);

// The question shown at the terminal and the warning line, for tests and front ends.
std::string workspace_trust_question(std::string_view work_dir, const WorkspaceRequests& requests);
std::string workspace_ignored_warning(std::string_view work_dir, const WorkspaceRequests& requests);

}  // namespace kavrin::gate
