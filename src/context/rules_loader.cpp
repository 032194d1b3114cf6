#include "context/rules_loader.h"

#include "base/path_text.h"
#include "base/utf8.h"
#include "config/config_dir.h"
#include "platform/env.h"
#include "tools/rules_files.h"

namespace kavrin::context {

std::optional<std::string> load_rules(const std::filesystem::path& work_dir) {
  std::string out;
  // The user's own files may be links to anywhere; the work dir's stay inside it.
  if (auto t = tools::read_rules_file(config::config_dir() / "CLAUDE.md", std::nullopt))
    out += "## Global CLAUDE.md\n\n" + *t + "\n\n";
  if (auto home = platform::home_dir()) {
    if (auto t = tools::read_rules_file(*home / ".kavrinrules", std::nullopt))
      out += "## Global Rules\n\n" + *t + "\n\n";
  }
  // One line feed only: the next heading follows on the next line.
  if (auto t = tools::read_rules_file(work_dir / ".kavrinrules", work_dir))
    out += "## Project Rules\n\n" + *t + "\n";
  for (const char* name : {"CLAUDE.md", "AGENTS.md"}) {
    if (auto t = tools::read_rules_file(work_dir / base::path_from_text(name), work_dir))
      out += std::string("## ") + name + "\n\n" + *t + "\n\n";
  }
  if (auto t = tools::read_rules_file(work_dir / "CLAUDE.local.md", work_dir))
    out += "## CLAUDE.local.md\n\n" + *t + "\n\n";
  std::string_view trimmed = base::trim(out);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace kavrin::context
