/*
 * Reads, writes and edits the saved allow rules, and answers the confirmation question for a
 * session or a console run. Rules are parsed from object or positional JSON into AllowRules in
 * file order and written back as a pretty-printed object. Loading turns every failure into an
 * empty set, and saving first keeps an unparsable old file as a .bak sibling. needs_confirmation
 * holds the shared set's mutex for the whole match, while the console policy carries its own copy
 * of the rules and takes no lock.
 */
#include "gate/allow_rules.h"

#include <algorithm>

#include "base/json.h"
#include "base/log.h"
#include "base/path_text.h"
#include "config/config_dir.h"
#include "platform/fs.h"

namespace kavrin::gate {

namespace fs = std::filesystem;
using base::JsonKind;
using base::JsonReader;
using base::Result;

// Copies of the returned pointer share one mutex and one rule vector.
SharedAllowRules make_shared_allow_rules(AllowRules rules) {
  auto s = std::make_shared<SharedAllowRulesState>();
  s->value = std::move(rules);
  return s;
}

fs::path allow_rules_path(const fs::path& config_dir) {
  return config_dir / "allow_rules.json";
}
fs::path allow_rules_path() {
  return allow_rules_path(config::config_dir());
}
AllowRules load_allow_rules() {
  return load_allow_rules(allow_rules_path());
}
Result<void> save_allow_rules(const AllowRules& rules) {
  return save_allow_rules(rules, allow_rules_path());
}

// Only the object form is ever written, so a file read in positional form comes back as an object
// on the next save, with scope spelled out.
std::string serialize_allow_rules(const AllowRules& rules) {
  base::OrderedJson arr = base::OrderedJson::array();
  for (const auto& r : rules.rules) {
    base::OrderedJson o = base::OrderedJson::object();
    o["tool"] = r.tool;
    o["scope"] = r.scope;
    o["value"] = r.value;
    arr.push_back(std::move(o));
  }
  base::OrderedJson doc = base::OrderedJson::object();
  doc["rules"] = std::move(arr);
  return base::dump_json_pretty(doc);
}

namespace {

// A rule is either a three-string array [tool, scope, value] or an object; an array with fewer or
// more than three elements is an error.
Result<AllowRule> read_rule(JsonReader& r) {
  AllowRule rule;
  if (r.peek() == JsonKind::Array) {
    KV_TRY_VOID(r.begin_array("struct AllowRule with 3 elements"));
    std::string* fields[] = {&rule.tool, &rule.scope, &rule.value};
    for (size_t i = 0; i < 3; ++i) {
      // Example: ["read_file", "path"] runs out at i == 2, giving "invalid length 2".
      bool more = KV_TRY(r.next_element());
      if (!more)
        return r.error("invalid length " + std::to_string(i) +
                       ", expected struct AllowRule with 3 elements");
      *fields[i] = KV_TRY(r.read_string());
    }
    if (KV_TRY(r.next_element()))
      return r.error("invalid length 4, expected fewer elements in array");
    return rule;
  }
  KV_TRY_VOID(r.begin_object("struct AllowRule"));
  std::string* targets[] = {&rule.tool, &rule.scope, &rule.value};
  base::RecordFields seen =
      KV_TRY(base::read_record_fields(r, {"tool", "scope", "value"}, [&](size_t i) -> Result<void> {
        *targets[i] = KV_TRY(r.read_string());
        return base::ok();
      }));
  // scope may be absent and then keeps AllowRule's default "path"; tool and value are required.
  if (!seen[0]) return r.missing_field("tool");
  if (!seen[2]) return r.missing_field("value");
  return rule;
}

Result<std::vector<AllowRule>> read_rule_list(JsonReader& r) {
  std::vector<AllowRule> out;
  KV_TRY_VOID(r.begin_array("a sequence"));
  while (KV_TRY(r.next_element())) out.push_back(KV_TRY(read_rule(r)));
  return out;
}

}  // namespace

// A top-level array is the positional form of AllowRules: either empty or one element holding the
// rule list; a second element is an error.
Result<AllowRules> parse_allow_rules(std::string_view text) {
  JsonReader r(text);
  AllowRules out;
  if (r.peek() == JsonKind::Array) {
    KV_TRY_VOID(r.begin_array("struct AllowRules"));
    if (KV_TRY(r.next_element())) {
      out.rules = KV_TRY(read_rule_list(r));
      if (KV_TRY(r.next_element()))
        return r.error("invalid length 2, expected fewer elements in array");
    }
  } else {
    KV_TRY_VOID(r.begin_object("struct AllowRules"));
    KV_TRY(base::read_record_fields(r, {"rules"}, [&](size_t) -> Result<void> {
      out.rules = KV_TRY(read_rule_list(r));
      return base::ok();
    }));
  }
  KV_TRY_VOID(r.finish());
  return out;
}

// A missing file and a malformed one both give an empty set here; only save_allow_rules, which
// rereads the file, tells them apart.
AllowRules load_allow_rules(const fs::path& path) {
  auto text = platform::read_file(path);
  if (!text.ok()) return {};
  auto rules = parse_allow_rules(*text);
  if (!rules.ok()) return {};
  return std::move(rules).value();
}

Result<void> save_allow_rules(const AllowRules& rules, const fs::path& path) {
  platform::AtomicWriteOptions opts;
  // 0700 applies to directories the write creates; the backup file gets mode 0600.
  opts.create_parents_mode = 0700;
  // A file that did not read (it loaded as no rules) is kept beside the new one, so the
  // rules a user wrote by hand are never lost to the next save.
  if (auto old = platform::read_file(path); old.ok() && !parse_allow_rules(*old).ok()) {
    fs::path backup = path;
    backup += ".bak";
    platform::AtomicWriteOptions backup_opts;
    backup_opts.mode = 0600;
    // A failed backup write returns before the main file is written, so the unreadable text is not
    // replaced without its copy.
    KV_TRY_VOID(platform::write_file_atomic(backup, *old, backup_opts));
    KLOG_WARN("kavrin::allow", "unreadable allow rules file kept",
              {"path", base::path_text(backup)});
  }
  KV_TRY_VOID(platform::write_file_atomic(path, serialize_allow_rules(rules), opts));
  KLOG_INFO("kavrin::allow", "allow rules saved", {"path", base::path_text(path)},
            {"rules", rules.rules.size()});
  return base::ok();
}

// Equality compares all three fields, so the same tool and value under another scope counts as a
// new rule.
bool add_allow_rule(AllowRules& rules, AllowRule rule) {
  if (std::find(rules.rules.begin(), rules.rules.end(), rule) != rules.rules.end()) return false;
  rules.rules.push_back(std::move(rule));
  return true;
}

bool remove_allow_rule(AllowRules& rules, std::string_view tool, std::string_view scope,
                       std::string_view value) {
  auto n = std::erase_if(rules.rules, [&](const AllowRule& r) {
    return r.tool == tool && r.scope == scope && r.value == value;
  });
  return n > 0;
}

void clear_allow_rules(AllowRules& rules) {
  rules.rules.clear();
}

bool find_allow_rule(const AllowRules& rules, std::string_view tool, std::string_view scope,
                     std::string_view value, std::optional<std::string_view> work_dir) {
  return gate::find_allow_rule(rules.rules, tool, scope, value, work_dir);
}

bool needs_confirmation(const SharedAllowRules& shared, const tools::Tool& tool,
                        const base::Json& arguments, std::optional<std::string_view> work_dir) {
  // With a null pointer nothing is allowed by rule: writes and commands are asked, while reads
  // inside the work dir still run unasked.
  if (!shared) return gate::allow_rule_matches(tool, arguments, work_dir, nullptr);
  std::lock_guard lk(shared->mu);
  return gate::allow_rule_matches(tool, arguments, work_dir, &shared->value.rules);
}

ConsoleApprovalPolicy new_permission_policy(bool skip_confirmations,
                                            const std::optional<AllowRules>& rules) {
  ConsoleApprovalPolicy p;
  p.skip_confirmations = skip_confirmations;
  // Without rules allow_rules stays nullopt; that and an empty vector give the same answer, since
  // neither holds a rule that can match.
  if (rules) p.allow_rules = rules->rules;
  return p;
}

bool console_needs_confirmation(const ConsoleApprovalPolicy& policy, const tools::Tool& tool,
                                const base::Json& arguments,
                                std::optional<std::string_view> work_dir) {
  if (policy.skip_confirmations) return false;
  return gate::allow_rule_matches(tool, arguments, work_dir,
                                  policy.allow_rules ? &*policy.allow_rules : nullptr);
}

}  // namespace kavrin::gate
