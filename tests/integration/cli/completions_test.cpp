// The completion scripts in the real shells.
#include <gtest/gtest.h>

#include "kavrin_run.h"
#include "platform/env.h"
#include "platform/process.h"
#include "tmux_session.h"

namespace kavrin::test {
namespace {

// Runs `kavrin completions <shell>` in the given home and returns the script it printed. A nonzero
// status or any stderr text fails the test, but the output is still returned and the caller goes
// on with it.
std::string script(const KavrinHome& home, const std::string& shell) {
  auto r = home.run({"completions", shell});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r.out;
}

// Runs argv directly, with no shell in between, for at most 30 seconds and returns its stdout. If
// the process could not be started, the failure is recorded and an empty string comes back; a
// nonzero exit is recorded together with its stderr.
std::string run_shell(const std::vector<std::string>& argv) {
  platform::ProcessSpec spec;
  spec.argv = argv;
  auto r = platform::run_capture(spec, std::chrono::seconds(30));
  EXPECT_TRUE(r.ok());
  if (!r.ok()) return {};
  EXPECT_TRUE(r->outcome.status.success()) << r->err;
  return r->out;
}

TEST(Completions, WithoutAShellPrintsTheUsage) {
  KavrinHome home;
  auto r = home.run({"completions"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "用法：kavrin completions <bash|zsh|fish|powershell|elvish>\n"
            "示例：kavrin completions bash > ~/.bash_completion.d/kavrin\n");
}

struct LineCase {
  std::vector<std::string> words;  // the last one is the word being completed
  std::string expected;            // completions, sorted, joined by one blank
};

// Every case runs through both bash and fish. Options before the subcommand must be skipped
// together with their argument: in {"kavrin","--add-dir","sessions","config",""}, "sessions" is
// the directory, so the candidates are config's own ("get help list path set"). Likewise "chat"
// after -p is not taken as a subcommand.
const LineCase kLineCases[] = {
    {{"kavrin", "se"}, "sessions"},
    {{"kavrin", "--output-format", ""}, "json stream-json text"},
    {{"kavrin", "sessions", ""}, "delete help list rename"},
    {{"kavrin", "c", "--re"}, "--resume"},
    {{"kavrin", "-p", "chat", "se"}, "sessions"},
    {{"kavrin", "--verbose", "completions", ""}, "bash elvish fish powershell zsh"},
    {{"kavrin", "--add-dir", "sessions", "config", ""}, "get help list path set"},
    {{"kavrin", "mcp", "add", "x", "--c"}, "--command"},
    {{"kavrin", "help", "st"}, "stats"},
    {{"kavrin", "mcp", "help", ""}, "add list remove"},
};

TEST(Completions, Bash) {
  KavrinHome home;
  auto file = home.root().write("kavrin.bash", script(home, "bash"));
  for (const auto& c : kLineCases) {
    std::string words;
    // Each word is single-quoted, so an empty last word stays an element of COMP_WORDS. COMP_CWORD
    // is the index of that last word, for example 2 for {"kavrin","sessions",""}.
    for (const auto& w : c.words) words += " '" + w + "'";
    std::string program = "source '" + file.string() + "'\nCOMP_WORDS=(" + words +
                          ")\nCOMP_CWORD=" + std::to_string(c.words.size() - 1) +
                          "\n_kavrin\nprintf '%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd ' '\n";
    // --norc keeps the user's bashrc out. _kavrin is called directly, and COMPREPLY is printed one
    // entry per line, sorted and joined by paste, so the result is the expected string plus
    // paste's newline.
    EXPECT_EQ(run_shell({"bash", "--norc", "-c", program}), c.expected + "\n") << words;
  }
}

TEST(Completions, Fish) {
  KavrinHome home;
  auto file = home.root().write("kavrin.fish", script(home, "fish"));
  for (const auto& c : kLineCases) {
    std::string line;
    // An empty last word leaves a trailing space, for example "kavrin --output-format ". That
    // space is how complete -C knows a new word starts.
    for (const auto& w : c.words) line += (line.empty() ? "" : " ") + w;
    // cut -f1 drops the tab-separated description fish prints after each candidate, leaving only
    // the candidates to compare.
    std::string program = "source '" + file.string() + "'; complete -C '" + line +
                          "' | cut -f1 | sort | paste -sd ' '";
    EXPECT_EQ(run_shell({"fish", "--no-config", "-c", program}), c.expected + "\n") << line;
  }
  // Descriptions come along.
  std::string described =
      run_shell({"fish", "--no-config", "-c",
                 "source '" + file.string() + "'; complete -C 'kavrin --output-format '"});
  // This query has no cut, so the tab between a candidate and its description is still there to
  // check.
  EXPECT_TRUE(has(described, "text\tHuman-readable text (default)")) << described;
}

TEST(Completions, ZshScriptParsesAndCompletesUnderCompinit) {
  KavrinHome home;
  auto file = home.root().write("_kavrin", script(home, "zsh"));
  // zsh -n only parses the script, and run_shell fails the test on the nonzero status a syntax
  // error gives.
  run_shell({"zsh", "-n", file.string()});
  // The .zshrc loads compinit with -u and a dump file inside the temp root, sources the script,
  // and sets the prompt to "> ", which wait_for(">") waits for before anything is typed.
  home.root().write("zdot/.zshrc", "autoload -U compinit && compinit -u -d '" +
                                       (home.root().path() / "zcompdump").string() + "'\nsource '" +
                                       file.string() + "'\nPS1='> '\n");
  TmuxSession tmux("env ZDOTDIR='" + (home.root().path() / "zdot").string() + "' zsh -i");
  ASSERT_TRUE(tmux.started());
  tmux.wait_for(">");
  tmux.text("kavrin se");
  tmux.keys({"Tab"});
  EXPECT_TRUE(has(tmux.wait_for("kavrin sessions"), "kavrin sessions"));
  // C-u clears the completed line before the second case is typed.
  tmux.keys({"C-u"});
  tmux.text("kavrin --output-format ");
  tmux.keys({"Tab"});
  std::string screen = tmux.wait_for("stream-json");
  EXPECT_TRUE(has(screen, "stream-json") && has(screen, "Human-readable text (default)")) << screen;
}

TEST(Completions, ElvishLoadsItsScript) {
  KavrinHome home;
  auto file = home.root().write("kavrin.elv", script(home, "elvish"));
  TmuxSession tmux("elvish -norc");
  ASSERT_TRUE(tmux.started());
  tmux.text("eval (slurp < '" + file.string() + "'); echo loaded-ok");
  tmux.keys({"Enter"});
  // The leading newline matters: the echoed command line also contains "loaded-ok", but only after
  // a space, so just the command's own output line matches.
  std::string loaded = tmux.wait_for("\nloaded-ok");
  ASSERT_TRUE(has(loaded, "\nloaded-ok")) << loaded;
  EXPECT_FALSE(has(loaded, "Exception")) << loaded;
  tmux.text("kavrin se");
  tmux.keys({"Tab"});
  EXPECT_TRUE(has(tmux.wait_for("kavrin sessions"), "kavrin sessions"));
}

// The PowerShell script is not run in a shell; it is compared byte for byte with the golden file
// in the source tree.
TEST(Completions, PowershellMatchesItsReviewedForm) {
  KavrinHome home;
  std::string golden =
      read_file(source_dir() / "tests" / "integration" / "cli" / "golden" / "kavrin.ps1");
  EXPECT_EQ(script(home, "powershell"), golden);
}

// A plain substring check, for every shell's script, on each listed word.
TEST(Completions, EveryScriptCoversTheCommandLine) {
  KavrinHome home;
  for (const char* shell : {"bash", "zsh", "fish", "powershell", "elvish"}) {
    std::string s = script(home, shell);
    for (const char* word : {"sessions", "stats", "completions", "--permission-mode",
                             "--dangerously-skip-permissions", "rename", "stream-json", "kavrin"})
      EXPECT_TRUE(has(s, word)) << shell << " lacks " << word;
  }
}

}  // namespace
}  // namespace kavrin::test
