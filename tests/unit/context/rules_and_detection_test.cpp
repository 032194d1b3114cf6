/*
 * Tests how rules files are gathered into one prompt text. Files come from the config dir, the
 * home dir and the work dir, each under its own heading, with a 65536-byte cap and a UTF-8 check.
 * The file also covers collecting nested rules for a path, and project detection from marker files
 * plus version probes. FakeTools puts shell scripts on PATH so each probe prints exactly what a
 * case needs. Every test runs inside a PromptFixture or a temp dir, so no rules file or tool from
 * the machine running the tests takes part.
 */
#include <gtest/gtest.h>

#include "base/log.h"
#include "context/project_detection.h"
#include "context/rules_loader.h"
#include "prompt_fixture.h"
#include "support/log_capture.h"
#include "tools/rules_files.h"

namespace kavrin::context {
namespace {

using testing::PromptFixture;

TEST(LoadRules, SizeCapAndJoining) {
  PromptFixture fx;
  // With no rules files at all, the result is nullopt rather than an empty string.
  EXPECT_EQ(load_rules(fx.work()), std::nullopt);

  fx.write("work/CLAUDE.md", std::string(65536, 'c'));
  // A file of exactly 65536 bytes is still read in full.
  EXPECT_EQ(load_rules(fx.work()), "## CLAUDE.md\n\n" + std::string(65536, 'c'));
  fx.write("work/CLAUDE.md", std::string(65537, 'c'));
  {
    kavrin::test::LogCapture logs;
    // One byte over the cap skips the file with a logged size and maximum. With no other file
    // present, the result is nullopt.
    EXPECT_EQ(load_rules(fx.work()), std::nullopt);
    EXPECT_TRUE(logs.contains("is larger than 65536 bytes; not read"));
    EXPECT_TRUE(logs.contains("size=65537"));
    EXPECT_TRUE(logs.contains("max=65536"));
  }
  fx.write("work/CLAUDE.md", "B");
  fx.write("work/.kavrinrules", "A");
  // .kavrinrules is placed before CLAUDE.md, whatever order the files were written in.
  EXPECT_EQ(load_rules(fx.work()), "## Project Rules\n\nA\n## CLAUDE.md\n\nB");

  fx.write("config/CLAUDE.md", "G");
  fx.write("home/.kavrinrules", "H");
  fx.write("work/AGENTS.md", "\n\n");  // blank: nothing, nothing logged
  fx.write("work/CLAUDE.local.md", "L");
  kavrin::test::LogCapture logs;
  // Global files from the config and home dirs come before the project files, and CLAUDE.local.md
  // comes last.
  EXPECT_EQ(load_rules(fx.work()),
            "## Global CLAUDE.md\n\nG\n\n## Global Rules\n\nH\n\n## Project Rules\n\nA\n"
            "## CLAUDE.md\n\nB\n\n## CLAUDE.local.md\n\nL");
  EXPECT_FALSE(logs.contains("AGENTS.md"));
}

TEST(LoadRules, InvalidUtf8IsSkippedWithAWarning) {
  PromptFixture fx;
  // The 0xff byte makes the file invalid UTF-8, so it is skipped and a read failure is logged.
  fx.write("work/AGENTS.md", "bad \xff byte");
  kavrin::test::LogCapture logs;
  EXPECT_EQ(load_rules(fx.work()), std::nullopt);
  EXPECT_TRUE(logs.contains("failed to read rules file"));
}

TEST(NestedRules, NearestFirstAndNothingFromTheWorkDir) {
  PromptFixture fx;
  fx.write("work/CLAUDE.md", "root rules");
  fx.write("work/src/a/CLAUDE.md", "deep");
  fx.write("work/src/AGENTS.md", "mid");
  auto file = fx.write("work/src/a/b.txt", "x");
  // The search walks up from the file's directory, nearest first. It stops short of the given
  // root, so the work dir's own rules are left out.
  auto got = tools::collect_nested_rules_for_path(file, {fx.work()});
  std::string src = (fx.work() / "src").string();
  EXPECT_EQ(got, "## [" + src + "/a/CLAUDE.md]\n\ndeep\n\n## [" + src + "/AGENTS.md]\n\nmid");
  // A file directly in the work dir has no directory below the root, so nothing is collected.
  EXPECT_EQ(tools::collect_nested_rules_for_path(fx.write("work/top.txt", "x"), {fx.work()}),
            std::nullopt);
}

void make_exec(const std::filesystem::path& p) {
  // Gives the owner read, write and execute permission so the fake script can run.
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);
}

// Fake tool programs on PATH: each prints what the case wants on the stream it wants.
class FakeTools {
 public:
  // The fake dir comes first on PATH so its scripts shadow real tools. The ":" separator assumes a
  // POSIX shell environment.
  FakeTools() : path_("PATH", dir_.path().string() + ":/usr/bin:/bin") {}
  void add(const std::string& name, const std::string& body) {
    make_exec(dir_.write(name, "#!/bin/sh\n" + body + "\n"));
  }

 private:
  test::TempDir dir_;
  test::EnvGuard path_;
};

TEST(ProjectDetection, Fixtures) {
  FakeTools tools;
  tools.add("rustc", "echo 'rustc 1.80.0'");
  tools.add("node", "echo v20.1.0");
  // Output on stderr counts as a version when the exit status is 0.
  tools.add("npm", "echo 10.2.0 >&2; exit 0");  // version on stderr, status 0
  tools.add("python3", "exit 1");               // fails silently: python is tried
  tools.add("python", "echo 'Python 3.11.2'");

  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string summary;
  };
  // Several cases pin the detection rules. A dotted config name such as .rustfmt.toml is listed
  // without its dot. An npm "test" script gives "npm test". A broken package.json still marks a
  // Node.js project but yields no commands. For go.mod, the first unindented "go" line wins and
  // CRLF is handled. tsconfig.json alone is not a project marker.
  const std::vector<Case> cases = {
      {"empty", {}, ""},
      {"cargo workspace",
       {{"Cargo.toml", "[workspace.dependencies]\n"},
        {".rustfmt.toml", ""},
        {"clippy.toml", ""},
        {"Makefile", ".PHONY: build\n  build: deps\n\ttest:\n"}},
       "- Project type: Rust, Cargo Workspace\n- Versions: rustc 1.80.0\n"
       "- Build: cargo build; make build\n- Test: cargo test; make test\n- Lint: cargo clippy\n"
       "- Configs: rustfmt.toml, clippy.toml, Makefile"},
      {"npm scripts",
       {{"package.json", R"({"scripts":{"test":"jest"}})"},
        {"tsconfig.json", "{}"},
        {".eslintrc.json", "{}"},
        {"eslint.config.js", ""},
        {"prettier.config.js", ""}},
       "- Project type: Node.js, TypeScript\n- Versions: Node v20.1.0, npm 10.2.0\n"
       "- Test: npm test\n- Configs: tsconfig.json, .eslintrc.json, prettier"},
      {"broken package.json",
       {{"package.json", "{not json"}},
       "- Project type: Node.js\n- Versions: Node v20.1.0, npm 10.2.0"},
      {"setup.cfg",
       {{"setup.cfg", "[flake8]\n"}},
       "- Project type: Python\n- Versions: Python 3.11.2\n- Test: pytest\n- Lint: flake8"},
      {"pyproject with ruff",
       {{"pyproject.toml", "[tool.ruff]\n"}, {"requirements.txt", ""}},
       "- Project type: Python\n- Versions: Python 3.11.2\n- Build: pip install -e .\n"
       "- Test: pytest\n- Lint: ruff check\n- Configs: pyproject.toml, requirements.txt"},
      {"go.mod",
       {{"go.mod", "module x\r\n  go 1.0\r\ngo 1.22\r\ngo 1.23\n"}},
       "- Project type: Go\n- Versions: Go 1.22\n- Build: go build ./...\n- Test: go test ./...\n"
       "- Lint: go vet ./..."},
      {"tsconfig alone", {{"tsconfig.json", "{}"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh work dir, so no marker file leaks into the next case.
    test::TempDir work;
    for (const auto& [name, text] : c.files) work.write(name, text);
    EXPECT_EQ(format_project_summary(detect_project_profile(work.path())), c.summary);
  }
}

TEST(ProjectDetection, MarkerLabelsAreNotMerged) {
  test::TempDir work;
  work.write("requirements.txt", "");
  work.write("pyproject.toml", "");
  // Each marker file gives its own label, so two Python markers give two "Python" entries.
  EXPECT_EQ(project_marker_labels(work.path()), (std::vector<std::string>{"Python", "Python"}));
}

TEST(ProjectDetection, ProbeStreamsAndAHangingProbeIsKilled) {
  FakeTools tools;
  tools.add("failing", "echo partial; exit 3");
  tools.add("silent", "echo err >&2; exit 3");
  tools.add("blank", "echo '   '");
  tools.add("rustc", "sleep 30");
  test::TempDir work;
  // A failing probe still yields its stdout.
  EXPECT_EQ(probe_tool_version("failing", work.path()), "partial");
  // A failing probe with only stderr yields nothing. Stderr counts only when the exit status is 0,
  // as with npm above.
  EXPECT_EQ(probe_tool_version("silent", work.path()), std::nullopt);
  EXPECT_EQ(probe_tool_version("blank", work.path()), std::nullopt);
  EXPECT_EQ(probe_tool_version("no-such-program-here", work.path()), std::nullopt);

  work.write("Cargo.toml", "");
  ProbeOptions quick;
  quick.time_limit = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  // The fake rustc sleeps far longer than the 300 ms limit. It must be killed for detection to
  // return well within 10 seconds.
  auto profile = detect_project_profile(work.path(), quick);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The project type is still found even though its version probe timed out.
  EXPECT_TRUE(profile.versions.empty());
  EXPECT_EQ(profile.types, (std::vector<std::string>{"Rust"}));
}

}  // namespace
}  // namespace kavrin::context
