// Moves a parsed command line into the Cli record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/parser.h"

namespace kavrin::cli {

// Either the record, or a stop: help/version text (status 0) or a usage error (status 2).
struct CliParse {
  std::optional<Cli> cli;
  ParseOutcome::Kind stop_kind = ParseOutcome::Kind::Matched;
  std::string text;
  int exit_status() const { return stop_kind == ParseOutcome::Kind::UsageError ? 2 : 0; }
};

// `args` excludes the program path.
CliParse read_cli_matches(const std::vector<std::string>& args);

// A reading failure bound to a freshly built definition, laid out as a usage error.
std::string format_cli_error(const std::string& message);

}  // namespace kavrin::cli
