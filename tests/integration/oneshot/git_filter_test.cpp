// A repository's own filter drivers: plain git runs a file's clean filter (or its long-running
// process) in `status` and `diff` whenever the file's stat data differ from the index, as with
// every file of an unpacked archive. Kavrin runs none of them, wherever the driver is defined
// (the repository's config, a file it includes, a submodule's config) and wherever the
// attribute that names it lies; a driver the user defines keeps working.
#include <gmock/gmock.h>

#include <fstream>

#include "oneshot_fixture.h"
#include "tmux_session.h"

namespace kavrin::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

enum class FilterKey { Clean, Process };
enum class AttributesIn { GitAttributes, InfoAttributes, AttributesFile, Submodule };
// RedefinedUser: the user defines the driver and the repository sets its key again, which is
// the definition plain git takes.
enum class DriverIn { Repository, IncludedFile, Submodule, User, RedefinedUser };

struct FilterRow {
  const char* name;
  FilterKey key;
  AttributesIn attributes;
  DriverIn driver;
  bool runs;  // the user's own driver keeps working
};

class GitFilterDrivers : public OneshotTest {
 protected:
  // git as the test sets it up: no user-level configuration, so no driver of the user runs.
  void setup_git(const std::filesystem::path& dir, std::vector<std::string> args) const {
    args.insert(args.begin(), {"-c", "protocol.file.allow=always"});
    auto r = git_in(dir, args, {{"GIT_CONFIG_GLOBAL", "/dev/null"}});
    ASSERT_TRUE(r.ok() && r->outcome.status.success())
        << "git " << args[2] << ": " << (r.ok() ? r->err : r.error().message());
  }

  // git as the user runs it: the home folder's configuration counts.
  void user_git(const std::vector<std::string>& args) const {
    (void)git_in(work(), args, {{"HOME", home_.root().path().string()}});
  }

  base::Result<platform::CapturedRun> git_in(const std::filesystem::path& dir,
                                             const std::vector<std::string>& args,
                                             EnvList env) const {
    platform::ProcessSpec spec;
    spec.argv = {"git"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = dir;
    env.insert(env.end(), {{"GIT_CONFIG_NOSYSTEM", "1"},
                           {"GIT_AUTHOR_NAME", "t"},
                           {"GIT_AUTHOR_EMAIL", "t@example.com"},
                           {"GIT_COMMITTER_NAME", "t"},
                           {"GIT_COMMITTER_EMAIL", "t@example.com"}});
    spec.env = std::move(env);
    return platform::run_capture(spec, 30s);
  }

  // A fresh work dir holding the committed a.txt and b.txt with the row's attributes, a changed
  // b.txt for /review, and a workspace setting that makes the chat ask about trust.
  void plant(const FilterRow& row) {
    std::filesystem::remove_all(work());
    std::filesystem::remove(home_.root() / ".gitconfig");
    std::filesystem::create_directories(work());
    setup_git(work(), {"init", "-q", "-b", "main"});
    std::string numbers;
    for (int i = 1; i <= 50; ++i) numbers += std::to_string(i) + "\n";
    home_.root().write("work/a.txt", numbers);
    home_.root().write("work/b.txt", "one\n");
    const bool users = row.driver == DriverIn::User || row.driver == DriverIn::RedefinedUser;
    const std::string name = users ? "u" : "x";
    const std::string attribute = "* filter=" + name + "\n";
    switch (row.attributes) {
      case AttributesIn::GitAttributes:
        home_.root().write("work/.gitattributes", attribute);
        break;
      case AttributesIn::InfoAttributes:
        home_.root().write("work/.git/info/attributes", attribute);
        break;
      case AttributesIn::AttributesFile:
        setup_git(work(), {"config", "core.attributesFile",
                           home_.root().write("attributes", attribute).string()});
        break;
      case AttributesIn::Submodule:
        break;
    }
    setup_git(work(), {"add", "."});
    setup_git(work(), {"commit", "-q", "-m", "first"});
    stale_file_ = work() / "a.txt";

    const std::string program = "sh -c 'echo ran >> \"" + mark().string() + "\"; " +
                                (row.key == FilterKey::Clean ? "cat" : "exit 1") + "'";
    const std::string key =
        "filter." + name + (row.key == FilterKey::Clean ? ".clean" : ".process");
    switch (row.driver) {
      case DriverIn::Repository:
        setup_git(work(), {"config", key, program});
        break;
      case DriverIn::IncludedFile: {
        auto included = home_.root() / "included.cfg";
        std::filesystem::remove(included);
        setup_git(home_.root().path(), {"config", "-f", included.string(), key, program});
        setup_git(work(),
                  {"config", "includeIf.gitdir:" + work().string() + "/.path", included.string()});
        break;
      }
      case DriverIn::Submodule: {
        const auto source = home_.root() / "submodule-source";
        std::filesystem::remove_all(source);
        std::filesystem::create_directories(source);
        setup_git(source, {"init", "-q", "-b", "main"});
        home_.root().write("submodule-source/c.txt", numbers);
        home_.root().write("submodule-source/.gitattributes", attribute);
        setup_git(source, {"add", "."});
        setup_git(source, {"commit", "-q", "-m", "sub"});
        setup_git(work(), {"submodule", "add", "-q", source.string(), "sub"});
        setup_git(work(), {"commit", "-q", "-m", "sub"});
        setup_git(work() / "sub", {"config", key, program});
        stale_file_ = work() / "sub" / "c.txt";
        break;
      }
      case DriverIn::User:
      case DriverIn::RedefinedUser:
        setup_git(home_.root().path(),
                  {"config", "-f", (home_.root() / ".gitconfig").string(), key, program});
        if (row.driver == DriverIn::RedefinedUser) setup_git(work(), {"config", key, program});
        break;
    }
    home_.root().write("work/b.txt", "one\ntwo\n");
    home_.root().write("work/.kavrin/settings.json",
                       std::string(R"({"statusline": "echo )") + row.name + "\"}");
  }

  // A new modification time for the stale file: its stat data no longer match the index,
  // whatever an earlier git wrote there.
  void make_stale() {
    ++stale_count_;
    std::filesystem::last_write_time(
        stale_file_, std::filesystem::file_time_type::clock::now() - stale_count_ * 1h);
  }

  std::filesystem::path mark() const { return home_.root() / "filter-ran"; }

  // Whether the driver ran since the last look; the mark is removed.
  bool driver_ran() const {
    const bool ran = std::filesystem::exists(mark());
    std::filesystem::remove(mark());
    return ran;
  }

  // The chat at a terminal, started with "no" to the trust question: at its prompt.
  std::unique_ptr<TmuxSession> chat_after_no() const {
    const std::string command =
        "cd '" + work().string() + "' && env HOME='" + home_.root().path().string() +
        "' GIT_CONFIG_NOSYSTEM=1 KAVRIN_CONFIG_DIR='" + home_.config_dir().string() +
        "' KAVRIN_LOG=error NO_COLOR=1 KAVRIN_LLM_API_KEY=sk-test KAVRIN_LLM_API_BASE='" +
        server_.base_url() + "' '" + kavrin_binary().string() + "'; echo \"[exit $?]\"; sleep 60";
    auto tmux = std::make_unique<TmuxSession>(command, 120, 60);
    EXPECT_TRUE(tmux->started());
    tmux->wait_for("信任此工作目录");
    tmux->text("n");
    tmux->wait_for("│ ❯ work");
    return tmux;
  }

  static void line(TmuxSession& tmux, const std::string& text) {
    tmux.text(text);
    tmux.keys({"Enter"});
  }

  std::filesystem::path stale_file_;
  int stale_count_ = 0;
};

TEST_F(GitFilterDrivers, TheRepositorysOwnDriversNeverRunTheUsersDo) {
  const std::vector<FilterRow> rows = {
      {"clean-gitattributes", FilterKey::Clean, AttributesIn::GitAttributes, DriverIn::Repository},
      {"clean-info", FilterKey::Clean, AttributesIn::InfoAttributes, DriverIn::Repository},
      {"clean-attributes-file", FilterKey::Clean, AttributesIn::AttributesFile,
       DriverIn::Repository},
      {"process-gitattributes", FilterKey::Process, AttributesIn::GitAttributes,
       DriverIn::Repository},
      {"process-info", FilterKey::Process, AttributesIn::InfoAttributes, DriverIn::Repository},
      {"process-attributes-file", FilterKey::Process, AttributesIn::AttributesFile,
       DriverIn::Repository},
      {"included", FilterKey::Clean, AttributesIn::GitAttributes, DriverIn::IncludedFile},
      {"submodule", FilterKey::Clean, AttributesIn::Submodule, DriverIn::Submodule},
      {"user", FilterKey::Clean, AttributesIn::GitAttributes, DriverIn::User, true},
      {"user-redefined", FilterKey::Clean, AttributesIn::GitAttributes, DriverIn::RedefinedUser},
  };
  for (const FilterRow& row : rows) {
    SCOPED_TRACE(row.name);
    plant(row);
    if (HasFatalFailure()) return;
    // Plain git runs the driver, so the row is not passed by a repository that runs nothing.
    make_stale();
    user_git({"status", "--short"});
    ASSERT_TRUE(driver_ran()) << "plain git ran no driver";

    make_stale();
    reply_text("hi");
    auto probe = run({"-p", "hello"});
    EXPECT_EQ(probe.status, 0) << probe.err;
    EXPECT_EQ(driver_ran(), row.runs) << "the prompt's probe";

    make_stale();
    reply_call("c1", "git_status", base::Json::object());
    reply_call("c2", "git_diff", base::Json::object());
    reply_text("done");
    auto tools = run({"-p", "look at the repo"});
    EXPECT_EQ(tools.status, 0) << tools.err;
    EXPECT_EQ(driver_ran(), row.runs) << "git_status and git_diff";
    EXPECT_THAT(tool_output("c1"), StartsWith("Branch: main\n\nChanges:\n M b.txt\n"));
    EXPECT_THAT(tool_output("c2"), HasSubstr("\n one\n+two"));

    make_stale();
    auto chat = chat_after_no();
    EXPECT_EQ(driver_ran(), row.runs) << "a chat started after no to the trust question";
    make_stale();
    reply_text("reviewed");
    line(*chat, "/review");
    chat->wait_for("reviewed");
    EXPECT_EQ(driver_ran(), row.runs) << "/review";
    line(*chat, "/exit");
    EXPECT_THAT(chat->wait_for("[exit "), HasSubstr("[exit 0]"));
  }
}

}  // namespace
}  // namespace kavrin::test
