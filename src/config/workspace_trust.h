// Trust on first use for a work dir's own files. What .kavrin/settings.json and
// .kavrin/hooks.json ask for that runs commands or loosens the gate (hooks, a permission mode
// other than default or plan, a status-line command) takes effect only in a trusted work dir: a
// cloned repository must not switch safety off by itself. The person at the terminal decides
// once; the decision is kept in the configuration directory (trusted_workspaces.json, 0600,
// written atomically) with a digest of both files, so any change to them asks again.
// KAVRIN_TRUST_WORKSPACE=1 trusts the work dir for one run without storing anything.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/workspace_files.h"

namespace kavrin::config {

enum class TrustRecord { None, Trusted, Refused };

// SHA-256 over both files' bytes as read (each as present-or-absent, length and content). The
// caller then uses these very bytes: reading a file again for its use could meet another file.
std::string workspace_files_digest(const WorkspaceFiles& files);

// config_dir() / "trusted_workspaces.json".
std::filesystem::path trust_store_path();

// The stored decision for the work dir when it was taken for exactly these files.
TrustRecord stored_workspace_trust(std::string_view work_dir, std::string_view digest);
// Stores the decision for the work dir and digest, keeping the other work dirs' records.
base::Result<void> remember_workspace_trust(std::string_view work_dir, std::string_view digest,
                                            bool trusted);

// KAVRIN_TRUST_WORKSPACE is "1".
bool trust_forced_by_environment();

// Whether the work dir's own requests in these bytes apply: forced by the environment, or
// trusted for exactly these files (the store is read anew at each call).
bool workspace_trusted(const WorkspaceFiles& files);

}  // namespace kavrin::config
