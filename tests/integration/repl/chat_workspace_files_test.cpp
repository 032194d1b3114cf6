// The files the chat reads from the work dir by itself (rules files, nested rules, the memory
// file, command, skill and agent definitions), through the binary: a link out of the work dir,
// a FIFO, a link to /dev/zero or a file over its cap is skipped with a warning naming it on the
// chat's screen (the log going to its file, as without KAVRIN_LOG), the chat answers at once and
// no request carries the file's text; a link to another file inside the work dir is read.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "chat_fixture.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

enum class Kind { LinkOutside, Fifo, LinkToDevZero, OverCap, LinkInside };

struct Place {
  const char* path;  // in the work dir
  const char* marker;
  size_t cap;
};

constexpr size_t kRulesCap = 64 * 1024;
constexpr size_t kDefinitionCap = 256 * 1024;

// The nested rules file is read by read_file of sub/note.txt, the command by "/spy", the skill
// by "/skill spy", the agent by a Task of that role.
const Place kPlaces[] = {
    {"AGENTS.md", "MARK-agents-md", kRulesCap},
    {".kavrinrules", "MARK-kavrinrules", kRulesCap},
    {"CLAUDE.local.md", "MARK-local-rules", kRulesCap},
    {"sub/AGENTS.md", "MARK-nested-rules", kRulesCap},
    {".kavrin-memory.md", "MARK-memory", kDefinitionCap},
    {".claude/commands/spy.md", "MARK-command", kDefinitionCap},
    {".agents/skills/spy/SKILL.md", "MARK-skill", kDefinitionCap},
    {".claude/agents/spy.md", "MARK-agent", kDefinitionCap},
};

std::string place_text(const Place& place) {
  std::string body = std::string(place.marker) + "\n";
  if (std::string_view(place.path).ends_with("agents/spy.md"))
    return "---\nname: spy\ndescription: spy role\n---\n" + body;
  return body;
}

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Puts the place's file of this kind into the work dir; a file that a link leads to is kept
// under `elsewhere` (outside the work dir) or under the work dir's "kept".
void make_place(const fs::path& work, const fs::path& elsewhere, const Place& place, Kind kind) {
  const fs::path file = work / place.path;
  fs::create_directories(file.parent_path());
  std::string name = place.path;
  std::replace(name.begin(), name.end(), '/', '_');
  std::string text = place_text(place);
  auto link_to = [&](const fs::path& target) {
    write_text(target, text);
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    // Relative, as a link committed to a repository would be.
    fs::create_symlink(fs::relative(target, file.parent_path()), file);
  };
  switch (kind) {
    case Kind::LinkOutside:
      link_to(elsewhere / name);
      break;
    case Kind::Fifo:
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
      break;
    case Kind::LinkToDevZero:
      fs::create_symlink("/dev/zero", file);
      break;
    case Kind::OverCap:
      text.resize(place.cap + 1, 'x');
      write_text(file, text);
      break;
    case Kind::LinkInside:
      link_to(work / "kept" / name);
      break;
  }
}

// What the warning says of a skipped file.
std::string skip_reason(Kind kind, const Place& place) {
  switch (kind) {
    case Kind::Fifo:
      return "is not a regular file";
    case Kind::OverCap:
      return "is larger than " + std::to_string(place.cap) + " bytes";
    default:
      return "leads outside the workspace";
  }
}

struct Row {
  const char* name;
  Kind kind;
  friend void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }
};

class WorkspaceFilesTest : public ChatTest, public ::testing::WithParamInterface<Row> {};

TEST_P(WorkspaceFilesTest, OnlyRegularFilesWithinTheWorkDirAndTheirCapAreRead) {
  const Kind kind = GetParam().kind;
  const bool read = kind == Kind::LinkInside;
  const fs::path work = fs::canonical(this->work());
  for (const Place& place : kPlaces) make_place(work, home_.root().path() / "outside", place, kind);
  write_text(work / "sub/note.txt", "note\n");
  log_env_.clear();

  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  line(*tmux, "/help");
  tmux->wait_for("Multi-line input");
  line(*tmux, "/skill spy");
  tmux->wait_for(read ? "[skill] 已加载「spy」" : "[skill] 未找到 Skill「spy」");
  if (read) reply_text("command answered");
  line(*tmux, "/spy");
  tmux->wait_for(read ? "command answered" : "未知命令 /spy");
  reply_call("c1", "read_file", {{"path", "sub/note.txt"}});
  reply_call("c2", "Task", {{"prompt", "look"}, {"description", "spy"}, {"subagent_type", "spy"}});
  reply_text("sub done");
  reply_text("all done");
  line(*tmux, "go");
  tmux->wait_for("all done");
  line(*tmux, "/exit");
  tmux->wait_for("[exit 0]");

  std::string bodies;
  for (const auto& r : server_.requests()) bodies += r.body + "\n";
  const std::string shown = tmux->transcript();
  for (const Place& place : kPlaces) {
    SCOPED_TRACE(place.path);
    if (read) {
      EXPECT_THAT(bodies, HasSubstr(place.marker));
    } else {
      EXPECT_THAT(bodies, Not(HasSubstr(place.marker)));
      // Named once, though the chat reads the command files again at every key of "/spy".
      const std::string warning =
          (work / place.path).string() + " " + skip_reason(kind, place) + "; not read";
      EXPECT_EQ(count_of(shown, "[警告] " + warning), 1u) << shown;
      EXPECT_THAT(err(), Not(HasSubstr(warning)));
    }
  }
  if (read) {
    EXPECT_THAT(shown, Not(HasSubstr("; not read")));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WorkspaceFilesTest,
                         ::testing::Values(Row{"LinkOutside", Kind::LinkOutside},
                                           Row{"Fifo", Kind::Fifo},
                                           Row{"LinkToDevZero", Kind::LinkToDevZero},
                                           Row{"OverCap", Kind::OverCap},
                                           Row{"LinkInside", Kind::LinkInside}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrin::test
