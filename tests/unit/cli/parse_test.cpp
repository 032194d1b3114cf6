/*
 * Checks read_cli_matches, the command-line parser. It fills Cli with global options, subcommands
 * and their actions. The tests cover when -p/--print takes a value, how lists repeat and split,
 * which numbers are accepted, and how usage errors, help and version stop parsing with a text and
 * an exit status. parse_ok and command_of fail the test but still return a default, so one bad
 * case does not stop the rest.
 */
#include <gtest/gtest.h>

#include "cli/command_def.h"
#include "cli/read_cli.h"

namespace kavrin::cli {
namespace {

// When parsing stops, this returns a default Cli after the EXPECT has already failed the test, so
// callers can go on reading fields.
Cli parse_ok(const std::vector<std::string>& args) {
  CliParse p = read_cli_matches(args);
  EXPECT_TRUE(p.cli.has_value()) << p.text;
  return p.cli ? *p.cli : Cli{};
}

// When there is no subcommand, or a different one, this fails the test and returns a default T, so
// std::get never gets the chance to throw.
template <class T>
T command_of(const Cli& cli) {
  EXPECT_TRUE(cli.command.has_value());
  EXPECT_TRUE(cli.command && std::holds_alternative<T>(*cli.command));
  return cli.command && std::holds_alternative<T>(*cli.command) ? std::get<T>(*cli.command) : T{};
}

TEST(CliParse, NoArgumentsIsChatWithoutPrint) {
  Cli cli = parse_ok({});
  EXPECT_FALSE(cli.command);
  EXPECT_FALSE(cli.print);
}

TEST(CliParse, PrintTakesAValueOnlyWhenItIsNoOption) {
  // -p takes the next word as its value even when that word names a subcommand. A following word
  // that starts with "--" stays an option and print becomes empty, the same as with no word at
  // all.
  Cli a = parse_ok({"-p", "chat"});
  EXPECT_EQ(a.print, "chat");
  EXPECT_FALSE(a.command);  // a word after -p is its value, not a subcommand

  Cli b = parse_ok({"-p", "--json"});
  EXPECT_EQ(b.print, "");
  EXPECT_TRUE(b.json);

  Cli c = parse_ok({"-p"});
  EXPECT_EQ(c.print, "");

  Cli d = parse_ok({"--print=fix the bug"});
  EXPECT_EQ(d.print, "fix the bug");

  // -p given after the subcommand still fills the global print value.
  Cli e = parse_ok({"chat", "-p", "fix the bug"});
  EXPECT_EQ(e.print, "fix the bug");
  command_of<ChatCommand>(e);
}

TEST(CliParse, RunAliasCollectsEveryWord) {
  // The alias r gives a RunCommand, and every positional word goes into the prompt.
  Cli cli = parse_ok({"r", "fix", "the", "tests"});
  auto run = command_of<RunCommand>(cli);
  EXPECT_EQ(run.prompt, (std::vector<std::string>{"fix", "the", "tests"}));
  EXPECT_FALSE(run.yes);

  auto bare = command_of<RunCommand>(parse_ok({"run"}));
  EXPECT_TRUE(bare.prompt.empty());

  // Options may come before, between and after prompt words. -y sets run's yes, while --json and
  // --verbose land on the global Cli.
  Cli with = parse_ok({"run", "-m", "some-model", "fix", "it", "-y", "--json", "--verbose"});
  auto r = command_of<RunCommand>(with);
  EXPECT_EQ(r.model, "some-model");
  EXPECT_EQ(r.prompt, (std::vector<std::string>{"fix", "it"}));
  EXPECT_TRUE(r.yes);
  EXPECT_TRUE(with.json);
  EXPECT_TRUE(with.verbose);
}

TEST(CliParse, ChatResumeAndForkHaveThreeStates) {
  // Each OptionalArg has three states: absent ({}), given without a value ({true, nullopt}) and
  // given with a value, even an empty one. A --continue after --resume or --fork is its own flag,
  // not their value.
  struct Case {
    std::vector<std::string> args;
    OptionalArg resume;
    OptionalArg fork;
    bool continue_;
  };
  const Case cases[] = {
      {{"chat"}, {}, {}, false},
      {{"c"}, {}, {}, false},
      {{"chat", "--resume"}, {true, std::nullopt}, {}, false},
      {{"chat", "--resume", "ID"}, {true, "ID"}, {}, false},
      {{"chat", "--resume=ID"}, {true, "ID"}, {}, false},
      {{"chat", "--resume="}, {true, ""}, {}, false},
      {{"chat", "--fork", "ID:3"}, {}, {true, "ID:3"}, false},
      {{"chat", "--fork", "--continue"}, {}, {true, std::nullopt}, true},
      {{"chat", "--resume", "--continue"}, {true, std::nullopt}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto chat = command_of<ChatCommand>(parse_ok(c.args));
    EXPECT_EQ(chat.resume, c.resume);
    EXPECT_EQ(chat.fork, c.fork);
    EXPECT_EQ(chat.continue_, c.continue_);
  }
}

TEST(CliParse, ListsRepeatAndSplitAtCommas) {
  // Comma lists split, and repeats are appended, and an empty item between two commas is kept.
  // --add-dir is accepted both before and after the subcommand, and repeated
  // --append-system-prompt values are both kept.
  Cli cli = parse_ok({"--allowed-tools", "a,b", "--allowed-tools", "c", "--disallowed-tools",
                      "x,,y", "--add-dir", "d1", "chat", "--add-dir", "d2",
                      "--append-system-prompt", "same", "--append-system-prompt", "same"});
  EXPECT_EQ(cli.allowed_tools, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(cli.disallowed_tools, (std::vector<std::string>{"x", "", "y"}));
  EXPECT_EQ(cli.add_dir, (std::vector<std::string>{"d1", "d2"}));
  EXPECT_EQ(cli.append_system_prompt, (std::vector<std::string>{"same", "same"}));
}

TEST(CliParse, TypedValues) {
  // --max-turns accepts a leading plus and leading zeros up to the u64 maximum. --budget takes a
  // signed float with an exponent, while --permission-mode and --setting are stored as given.
  EXPECT_EQ(parse_ok({"--max-turns", "+3"}).max_turns, 3u);
  EXPECT_EQ(parse_ok({"--max-turns", "010"}).max_turns, 10u);
  EXPECT_EQ(parse_ok({"--max-turns", "0"}).max_turns, 0u);
  EXPECT_EQ(parse_ok({"--max-turns=18446744073709551615"}).max_turns, UINT64_MAX);
  EXPECT_EQ(parse_ok({"--budget", "0.5"}).budget, 0.5);
  EXPECT_EQ(parse_ok({"--budget", "-1.5e1"}).budget, -15.0);
  EXPECT_EQ(parse_ok({"--permission-mode", "anything"}).permission_mode, "anything");
  EXPECT_EQ(parse_ok({"--setting", "nonsense"}).setting, (std::vector<std::string>{"nonsense"}));
  EXPECT_EQ(parse_ok({"--model-config", "m.json"}).model_config, std::filesystem::path("m.json"));
}

TEST(CliParse, OutputFormatExplicitWinsOverJson) {
  // An explicit --output-format wins over --json, --json alone gives Json, and neither gives Text.
  EXPECT_EQ(effective_output_format(parse_ok({"--json", "--output-format", "text"})),
            OutputFormat::Text);
  EXPECT_EQ(effective_output_format(parse_ok({"--json", "--output-format", "stream-json"})),
            OutputFormat::StreamJson);
  EXPECT_EQ(effective_output_format(parse_ok({"--json"})), OutputFormat::Json);
  EXPECT_EQ(effective_output_format(parse_ok({})), OutputFormat::Text);
}

TEST(CliParse, SubcommandActions) {
  EXPECT_FALSE(command_of<SessionsCommand>(parse_ok({"sessions"})).action);
  // An empty title is kept as given. McpAdd holds the name, then the command, then the url,
  // whatever order the flags came in.
  EXPECT_EQ(command_of<SessionsCommand>(parse_ok({"sessions", "rename", "ID", ""})).action,
            SessionsAction(SessionsRename{"ID", ""}));
  EXPECT_EQ(command_of<SessionsCommand>(parse_ok({"sessions", "delete", "ID"})).action,
            SessionsAction(SessionsDelete{"ID"}));
  EXPECT_FALSE(command_of<ConfigCommand>(parse_ok({"config"})).action);
  EXPECT_EQ(command_of<ConfigCommand>(parse_ok({"config", "set", "max_iterations", "40"})).action,
            ConfigAction(ConfigSet{"max_iterations", "40"}));
  EXPECT_EQ(command_of<McpCommand>(parse_ok({"mcp", "add", "NAME"})).action,
            McpAction(McpAdd{"NAME", std::nullopt, std::nullopt}));
  EXPECT_EQ(
      command_of<McpCommand>(parse_ok({"mcp", "add", "n", "--url", "u", "--command", "c"})).action,
      McpAction(McpAdd{"n", "c", "u"}));
  EXPECT_FALSE(command_of<CompletionsCommand>(parse_ok({"completions"})).shell);
  EXPECT_EQ(command_of<CompletionsCommand>(parse_ok({"completions", "zsh"})).shell, Shell::Zsh);
  EXPECT_EQ(command_of<SuiteCommand>(parse_ok({"suite", ""})).slug, "");
}

TEST(CliParse, UsageErrorsEndWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string needle;
  };
  // Every case must fail with status 2 and a text that holds its needle, the usage line and a
  // pointer to '--help'. Leading spaces, nan, negative and hex numbers are refused. A flag given
  // twice fails even across the subcommand, and shell names must match exactly.
  const Case cases[] = {
      {{"--output-format", "yaml"}, "[possible values: text, json, stream-json]"},
      {{"--budget", "abc"}, "invalid value 'abc' for '--budget <YUAN>'"},
      {{"--budget", "nan"}, "--budget"},
      {{"--budget", " 5"}, "--budget"},
      {{"--max-turns", "-1"}, "'--max-turns <N>'"},
      {{"--max-turns", "0x10"}, "'--max-turns <N>'"},
      {{"--max-turns", " 5"}, "'--max-turns <N>'"},
      {{"--max-turns", "18446744073709551616"}, "too large"},
      {{"--max-turns"}, "a value is required for '--max-turns <N>'"},
      {{"--verbose", "--verbose"}, "'--verbose' cannot be used multiple times"},
      {{"--session-id", "a", "chat", "--session-id", "b"}, "cannot be used multiple times"},
      {{"run", "--yes", "fix"}, "unexpected argument '--yes' found"},
      {{"completions", "Bash"}, "invalid value 'Bash'"},
      {{"completions", "cmd"}, "invalid value 'cmd'"},
      {{"sessions", "rename", "ID"}, "<TITLE>"},
      {{"suite"}, "<SLUG>"},
      {{"--nope"}, "unexpected argument '--nope' found"},
      {{"nope"}, "unrecognized subcommand 'nope'"},
      {{"config", "nope"}, "unrecognized subcommand 'nope'"},
      {{"stats", "extra"}, "unexpected argument 'extra' found"},
      {{"--verbose=1"}, "unexpected value '1'"},
      {{"chat", "-m"}, "a value is required for '--model <MODEL>'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    CliParse p = read_cli_matches(c.args);
    EXPECT_FALSE(p.cli);
    EXPECT_EQ(p.exit_status(), 2);
    EXPECT_NE(p.text.find(c.needle), std::string::npos) << p.text;
    EXPECT_NE(p.text.find("Usage: kavrin"), std::string::npos) << p.text;
    EXPECT_NE(p.text.find("'--help'"), std::string::npos);
  }
}

TEST(CliParse, HelpAndVersionStopWithStatusZero) {
  // -V and --version both stop with status 0 and a single name-and-version line.
  CliParse v = read_cli_matches({"-V"});
  EXPECT_EQ(v.exit_status(), 0);
  EXPECT_EQ(v.text, "kavrin 0.5.5\n");
  EXPECT_EQ(read_cli_matches({"--version"}).text, "kavrin 0.5.5\n");

  CliParse h = read_cli_matches({"-h"});
  // -h stops with the short help text, while --help gives the long one that starts with the about
  // text and the examples.
  EXPECT_EQ(h.stop_kind, ParseOutcome::Kind::Help);
  EXPECT_EQ(h.text.rfind("Tarnwhistle Agent CLI\n", 0), 0u);

  CliParse full = read_cli_matches({"--help"});
  EXPECT_EQ(full.text.rfind(
                "An AI coding agent that turns your prompt workflows into executable actions.\n"
                "\nExamples:\n"
                "  kavrin chat              Start an interactive session\n"
                "  kavrin chat --continue   Continue your last session\n"
                "  kavrin run \"fix the bug\"  Run a one-shot task\n"
                "  kavrin sessions          List your saved sessions\n\nDocs: ",
                0),
            0u);
  EXPECT_NE(full.text.find("  chat         "), std::string::npos);
  EXPECT_NE(full.text.find("[aliases: c]"), std::string::npos);
  EXPECT_NE(full.text.find("[aliases: r]"), std::string::npos);
  EXPECT_NE(full.text.find("- stream-json: NDJSON event stream (tokens, tool calls, done, errors)"),
            std::string::npos);

  // A help subcommand at any depth, and -h or --help after a subcommand, all stop as Help with
  // status 0.
  for (auto args : std::vector<std::vector<std::string>>{{"help"},
                                                         {"sessions", "help"},
                                                         {"help", "sessions", "rename"},
                                                         {"run", "-h"},
                                                         {"config", "set", "--help"}}) {
    CliParse p = read_cli_matches(args);
    EXPECT_EQ(p.stop_kind, ParseOutcome::Kind::Help) << args.front();
    EXPECT_EQ(p.exit_status(), 0);
  }
  EXPECT_NE(read_cli_matches({"help", "sessions", "rename"}).text.find("<TITLE>"),
            std::string::npos);
}

TEST(CliParse, EveryOptionAndSubcommandIsInTheLongHelp) {
  // Every top-level option's long name and help text must appear in the long help. The counts of
  // 18 options and 14 subcommands fix the size of the spec, so an added option or subcommand fails
  // this test until the counts change.
  CommandSpec root = build_cli_command();
  std::string help = read_cli_matches({"--help"}).text;
  int options = 0;
  for (const auto& a : root.args) {
    ++options;
    EXPECT_NE(help.find("--" + a.long_name), std::string::npos) << a.long_name;
    EXPECT_NE(help.find(a.help), std::string::npos) << a.long_name;
  }
  EXPECT_EQ(options, 18);
  EXPECT_EQ(root.subcommands.size(), 14u);
  for (const auto& sub : root.subcommands)
    EXPECT_NE(help.find("  " + sub.name + " "), std::string::npos) << sub.name;
}

}  // namespace
}  // namespace kavrin::cli
