// The sessions store as a cloned repository may ship it: linked folders, links and FIFOs in
// place of session files, huge files. Every command that reads the store ends, uses none of it
// and names what it left out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kavrin_run.h"
#include "session/message_log.h"
#include "session/session_paths.h"
#include "session/session_store.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;

// A saved session in `sessions` (no title: listing reads its log for one).
fs::path save_in(const fs::path& sessions, const std::string& id, const std::string& first_user) {
  fs::path dir = sessions / id;
  auto ctx = context::new_conversation_context("system");
  ctx.messages.push_back(llm::Message::user(first_user));
  auto manifest = session::new_session_manifest(id, sessions);
  EXPECT_TRUE(session::save_session(dir, ctx, manifest).ok());
  return dir;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

const EnvList kKey = {{"KAVRIN_LLM_API_KEY", "sk-test"},
                      {"KAVRIN_LLM_API_BASE", "http://127.0.0.1:9/v1"}};

TEST(RepositoryStore, PlantedSessionFilesNeitherHangNorAreRead) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& dir)> plant;
  } cases[] = {
      {"log linked to /dev/zero",
       [](const fs::path& dir) {
         fs::remove(dir / "messages.jsonl");
         fs::create_symlink("/dev/zero", dir / "messages.jsonl");
       }},
      {"log a FIFO",
       [](const fs::path& dir) {
         fs::remove(dir / "messages.jsonl");
         ASSERT_EQ(::mkfifo((dir / "messages.jsonl").c_str(), 0600), 0);
       }},
      {"manifest of 200 MB",
       [](const fs::path& dir) { fs::resize_file(dir / "manifest.json", 200u << 20); }},
      {"manifest linked to a good one elsewhere",
       [](const fs::path& dir) {
         fs::rename(dir / "manifest.json", dir.parent_path().parent_path() / "elsewhere.json");
         fs::create_symlink(dir.parent_path().parent_path() / "elsewhere.json",
                            dir / "manifest.json");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KavrinHome home;
    fs::path sessions = session::sessions_root(home.work_dir());
    save_in(sessions, "good", "fine");
    c.plant(save_in(sessions, "planted", "planted title"));
    // Each run ends by itself (the runner kills it after 30 s, which fails the status check).
    for (std::vector<std::string> args :
         {std::vector<std::string>{"sessions"}, {"stats"}, {"doctor"}}) {
      auto r = home.run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out.find("planted title"), std::string::npos) << r.out;
    }
    auto listed = home.run({"sessions"});
    EXPECT_NE(listed.out.find("good\t"), std::string::npos) << listed.out;
    auto resumed =
        home.run({"chat", "--continue"}, kKey, std::string("/search planted\n/sessions\n"));
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.out.find("good\t"), std::string::npos) << resumed.out;
  }
}

TEST(RepositoryStore, LinkedOrForeignFoldersAreNamedAndNotUsed) {
  // .kavrin or the sessions root that is a link, or another user's: nothing is listed, the
  // chat refuses to start.
  struct Case {
    std::string name;
    std::string folder;  // under the work dir
    bool linked;         // else another user's
  } cases[] = {{".kavrin linked", ".kavrin", true},
               {"sessions linked", ".kavrin/sessions", true},
               {"sessions another user's", ".kavrin/sessions", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KavrinHome home;
    fs::path outside = home.root() / "outside";
    fs::path planted = home.work_dir() / c.folder;
    std::string why = c.linked ? "is a symbolic link" : "belongs to another user";
    if (c.linked) {
      save_in(c.folder == ".kavrin" ? outside / "sessions" : outside, "theirs", "from outside");
      fs::create_directories(planted.parent_path());
      fs::create_directory_symlink(outside, planted);
    } else {
      save_in(planted, "theirs", "from outside");
      if (::chown(planted.c_str(), 65534, 65534) != 0) continue;  // not root: no other owner
    }
    auto listed = home.run({"sessions"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, "本工作区暂无保存的会话（运行 kavrin chat 开始一个）\n");
    EXPECT_EQ(listed.err, "警告：未使用 " + planted.string() + "（" + why + "）\n");
    auto chat = home.run({"chat"}, kKey, std::string("hello\n"));
    EXPECT_EQ(chat.status, 1);
    EXPECT_EQ(chat.err, "Error: 不使用会话目录 " + planted.string() + "（" + why + "）\n");
  }

  // A linked session folder is left out with a warning; resuming it says why.
  KavrinHome other;
  fs::path outside = other.root() / "outside";
  save_in(outside, "theirs", "from outside");
  fs::path sessions = session::sessions_root(other.work_dir());
  save_in(sessions, "mine", "my own");
  fs::create_directory_symlink(outside / "theirs", sessions / "theirs");
  auto listed = other.run({"sessions"});
  EXPECT_EQ(listed.out.find("theirs"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.err,
            "警告：未使用 " + (sessions / "theirs").string() + "（is a symbolic link）\n");
  auto resumed = other.run({"chat", "--resume", "theirs"}, kKey, std::string(""));
  EXPECT_EQ(resumed.status, 1);
  EXPECT_NE(resumed.err.find("不使用会话目录 " + (sessions / "theirs").string()), std::string::npos)
      << resumed.err;
}

TEST(RepositoryStore, SavedSessionsArePrivateAndOldOnesAreNarrowed) {
  KavrinHome home;
  fs::path sessions = session::sessions_root(home.work_dir());
  // A session saved before folders were kept private: 0755 folders, 0644 files.
  fs::path old_dir = save_in(sessions, "old", "before");
  for (const fs::path& p : {sessions, old_dir}) fs::permissions(p, fs::perms(0755));
  for (const char* f : {"manifest.json", "messages.jsonl"})
    fs::permissions(old_dir / f, fs::perms(0644));
  ASSERT_EQ(session::load_session(old_dir).value()->context.messages.size(), 2u);

  auto r = home.run({"chat", "--resume", "old"}, kKey, std::string("/clear\n"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(mode_of(sessions), 0700u);
  EXPECT_EQ(mode_of(old_dir), 0700u);
  for (const char* f : {"manifest.json", "messages.jsonl", "layers.json"})
    EXPECT_EQ(mode_of(old_dir / f), 0600u) << f;
}

// A session written by hand: a read_file call whose result is `tool_content`.
fs::path write_tool_session(const KavrinHome& home, const std::string& id,
                            const std::string& tool_content) {
  fs::path dir = session::sessions_root(home.work_dir()) / id;
  auto ctx = context::new_conversation_context("system");
  ctx.messages.push_back(llm::Message::user("read it"));
  ctx.messages.push_back(llm::Message::assistant_with_calls(
      "", {llm::ToolCall{"call_1", "function", {"read_file", "{}"}}}));
  ctx.messages.push_back(llm::Message::tool("call_1", tool_content));
  std::string log;
  for (const auto& m : ctx.messages) session::append_jsonl_record(log, m, "2026-01-01T00:00:00Z");
  home.root().write(fs::relative(dir / "messages.jsonl", home.root().path()).string(), log);
  auto manifest = session::new_session_manifest(id, home.work_dir());
  manifest.msg_count = ctx.messages.size();
  EXPECT_TRUE(session::write_manifest(dir, manifest).ok());
  return dir;
}

// An output that is a link, or a file with a second name elsewhere (a hard link to a private
// file outside), is damaged: its text never reaches the transcript. The transcript /export
// writes is private like the session files it holds.
TEST(RepositoryStore, OutputsAreNeitherReadNorWrittenThroughLinks) {
  const std::string stub = session::external_output_stub("call_1.txt", "head");
  const std::string big(9000, 'x');
  enum class Link { Folder, File, HardLink };
  struct Case {
    std::string name;
    std::string tool_content;
    Link link;
  } cases[] = {
      {"outputs folder linked, stub", stub, Link::Folder},
      {"output file linked, stub", stub, Link::File},
      {"output file hard-linked, stub", stub, Link::HardLink},
      {"outputs folder linked, large result saved", big, Link::Folder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KavrinHome home;
    fs::path secret = home.root().write("secret.txt", "SECRET KEY");
    fs::permissions(secret, fs::perms(0600));
    fs::path outside = home.root() / "outside";
    fs::create_directories(outside);
    fs::path dir = write_tool_session(home, "s", c.tool_content);
    switch (c.link) {
      case Link::Folder:
        fs::copy_file(secret, outside / "call_1.txt");
        fs::create_directory_symlink(outside, dir / "outputs");
        break;
      case Link::File:
        fs::create_directories(dir / "outputs");
        fs::create_symlink(secret, dir / "outputs" / "call_1.txt");
        break;
      case Link::HardLink:
        fs::create_directories(dir / "outputs");
        fs::create_hard_link(secret, dir / "outputs" / "call_1.txt");
        break;
    }
    auto r = home.run({"chat", "--resume", "s"}, kKey, std::string("/export out.md\n/clear\n"));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string exported = read_file(home.work_dir() / "out.md");
    EXPECT_EQ(exported.find("SECRET"), std::string::npos) << exported;
    EXPECT_NE(exported.find(c.tool_content.substr(0, 40)), std::string::npos);
    EXPECT_EQ(mode_of(home.work_dir() / "out.md"), 0600u);
    // Nothing new in the link's target; a result that needs the folder is not saved there.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()),
              c.link == Link::Folder ? 1 : 0);
    EXPECT_EQ(read_file(secret), "SECRET KEY");
    bool refused = c.link == Link::Folder && c.tool_content == big;
    EXPECT_EQ(r.out.find("[保存失败] 不使用会话目录 " + (dir / "outputs").string() +
                         "（is a symbolic link）") != std::string::npos,
              refused)
        << r.out;
  }
}

}  // namespace
}  // namespace kavrin::test
