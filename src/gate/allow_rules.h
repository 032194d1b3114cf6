// Saved allow rules: the allow_rules.json file, the session's shared rule set, and the
// approval record of a console run.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "gate/approval.h"

namespace kavrin::gate {

struct AllowRules {
  std::vector<AllowRule> rules;  // file order
  bool operator==(const AllowRules&) const = default;
};

// One session's rules behind their lock, shared between the front end, /permissions and the
// gate.
struct SharedAllowRulesState {
  std::mutex mu;
  AllowRules value;
};
using SharedAllowRules = std::shared_ptr<SharedAllowRulesState>;
SharedAllowRules make_shared_allow_rules(AllowRules rules = {});

// <config dir>/allow_rules.json
std::filesystem::path allow_rules_path(const std::filesystem::path& config_dir);
// The same in the configuration directory in force, beside config.toml.
std::filesystem::path allow_rules_path();

// Two-space indentation, keys "tool", "scope", "value" in that order, no final line feed.
std::string serialize_allow_rules(const AllowRules& rules);
// Strict in what is there, lenient in what is left out: "rules" may be missing, unknown keys
// are skipped, "scope" defaults to "path"; duplicate keys, wrong kinds, a byte-order mark or
// invalid UTF-8 are errors. Positional forms are read too: [[rule...]] and rules as
// [tool, scope, value].
base::Result<AllowRules> parse_allow_rules(std::string_view text);

// The file's rules; an empty set when it is missing, unreadable or malformed.
AllowRules load_allow_rules(const std::filesystem::path& path);
AllowRules load_allow_rules();
// Written atomically (temporary sibling, sync, rename); missing directories are created.
// Logs "allow rules saved" on success.
base::Result<void> save_allow_rules(const AllowRules& rules, const std::filesystem::path& path);
base::Result<void> save_allow_rules(const AllowRules& rules);

// Appends unless an equal rule is there; whether it appended.
bool add_allow_rule(AllowRules& rules, AllowRule rule);
// Removes every equal rule; whether any was removed.
bool remove_allow_rule(AllowRules& rules, std::string_view tool, std::string_view scope,
                       std::string_view value);
void clear_allow_rules(AllowRules& rules);
// Whether a rule covers the call's value (see find_allow_rule); the work dir lets an
// absolute path inside it match a relative rule.
bool find_allow_rule(const AllowRules& rules, std::string_view tool, std::string_view scope,
                     std::string_view value,
                     std::optional<std::string_view> work_dir = std::nullopt);

// Whether the user must still be asked about a call that the policy left to be asked: the
// session's rules are read under their lock (no rules when `shared` is null).
bool needs_confirmation(const SharedAllowRules& shared, const tools::Tool& tool,
                        const base::Json& arguments, std::optional<std::string_view> work_dir);

// The approval record of a console (text-mode one-shot) run.
struct ConsoleApprovalPolicy {
  std::optional<std::vector<AllowRule>> allow_rules;  // copied once at the start
  bool skip_confirmations = false;                    // run -y
  // Suite and agent runs: every question is answered yes but a change in a guarded folder,
  // which is refused unless the permission mode is bypass.
  bool refuse_guarded = false;
  // No terminal to ask at: a question is refused as one nobody could answer.
  bool nobody_to_ask = false;
};
ConsoleApprovalPolicy new_permission_policy(bool skip_confirmations,
                                            const std::optional<AllowRules>& rules);
// The console loop's question for a call that the policy left to be asked: never with
// skip_confirmations, else as the record's rule copy and the work dir decide.
bool console_needs_confirmation(const ConsoleApprovalPolicy& policy, const tools::Tool& tool,
                                const base::Json& arguments,
                                std::optional<std::string_view> work_dir);

}  // namespace kavrin::gate
