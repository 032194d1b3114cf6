// The chat's start: the key check, the one run set-up (tools, MCP servers' tools, Task, system
// prompt), the session to resume, fork or start, then the chat.
#include <map>
#include <utility>

#include "app/chat_options.h"
#include "app/dispatch.h"
#include "app/init_command.h"
#include "app/oneshot_run.h"
#include "app/run_setup.h"
#include "app/upgrade.h"
#include "base/held_warnings.h"
#include "base/path_text.h"
#include "cli/command_def.h"
#include "cli/startup.h"
#include "config/config_dir.h"
#include "context/included_files.h"
#include "context/system_prompt.h"
#include "platform/env.h"
#include "platform/env_knobs.h"
#include "platform/log_file.h"
#include "platform/std_output.h"
#include "platform/terminal.h"
#include "repl/chat.h"
#include "repl/warning_lines.h"
#include "session/session_list.h"
#include "session/session_paths.h"
#include "session/session_store.h"
#include "tools/subagent_context.h"
#include "tools/todo.h"

namespace kavrin::app {

namespace {

// The chat's sessions in the work dir's .kavrin/sessions, one store per session directory.
class StoredSessions final : public repl::SessionPort {
 public:
  // Each session id gets one SessionStore and one Manifest, made on first use and kept for the
  // object's life, so later saves, loads and deferred reads of that id work on the same store and
  // manifest.
  explicit StoredSessions(std::filesystem::path work_dir) : work_dir_(std::move(work_dir)) {}

  // The result names the session that now holds the conversation: the same id when the store saved
  // or recreated it, otherwise a new id that the conversation was forked into.
  base::Result<repl::SavedSession> save(const std::string& id,
                                        const context::ConversationContext& conversation) override {
    // An id that session_dir refuses fails the save before any folder is made or anything is
    // written.
    auto dir = session::session_dir(work_dir_, id);
    if (!dir) return base::Error("非法会话 id");
    // The sessions root has to exist before the store writes into its session directory.
    KV_TRY_VOID(session::ensure_sessions_root(work_dir_));
    session::Manifest& manifest = manifest_of(id);
    // manifest_of gives the loaded manifest when load ran for this id, otherwise a fresh one, so a
    // resumed session keeps its manifest across saves.
    auto status = KV_TRY(store(id, *dir).save(conversation, manifest));
    if (status == session::SaveStatus::Saved) return repl::SavedSession{id};
    if (status == session::SaveStatus::Recreated)
      return repl::SavedSession{id, repl::SavedSession::Kind::Recreated};
    // Someone else saved the session since, or its log lost texts: this conversation becomes a
    // session of its own.
    std::string fork = session::new_session_id();
    // The fork is checked like any other id: a generated id that session_dir refuses fails the
    // save.
    auto fork_dir = session::session_dir(work_dir_, fork);
    if (!fork_dir) return base::Error("非法会话 id");
    session::Manifest& forked = manifest_of(fork);
    // Copying the title keeps the fork listed under the same title as the session it came from.
    forked.title = manifest.title;
    // Only an error from the fork's own save stops here; its status is not looked at.
    KV_TRY(store(fork, *fork_dir).save(conversation, forked));
    return repl::SavedSession{fork, status == session::SaveStatus::TextsLost
                                        ? repl::SavedSession::Kind::ForkedTextsLost
                                        : repl::SavedSession::Kind::Forked};
  }
  // An id that session_dir refuses still gets a path: the sessions root joined with the raw id
  // text.
  std::filesystem::path session_path(const std::string& id) const override {
    auto dir = session::session_dir(work_dir_, id);
    return dir ? *dir : session::sessions_root(work_dir_) / base::path_from_text(id);
  }
  std::string new_id() override { return session::new_session_id(); }
  // An id is valid exactly when session_dir can place it.
  bool valid_id(const std::string& id) const override {
    return session::session_dir(work_dir_, id).has_value();
  }
  // A refused id, or a store that finds nothing to load, gives an empty optional rather than an
  // error. Outputs are deferred for read_deferred to fill in later.
  base::Result<std::optional<context::ConversationContext>> load(const std::string& id) override {
    auto dir = session::session_dir(work_dir_, id);
    if (!dir) return std::optional<context::ConversationContext>();
    auto loaded = KV_TRY(store(id, *dir).load_deferring_outputs());
    if (!loaded) return std::optional<context::ConversationContext>();
    // Later saves of this id build on the loaded manifest; insert_or_assign replaces a fresh one
    // that manifest_of may have made earlier.
    manifests_.insert_or_assign(id, loaded->manifest);
    return std::optional<context::ConversationContext>(std::move(loaded->context));
  }
  // Reads, counts and flags below only see stores already made by save or load; for any other id
  // they do nothing, or answer 0 or false.
  void read_deferred(const std::string& id, context::ConversationContext& conversation) override {
    if (auto it = stores_.find(id); it != stores_.end())
      it->second.read_deferred_outputs(conversation);
  }
  uint64_t deferred_tokens(const std::string& id) const override {
    auto it = stores_.find(id);
    return it == stores_.end() ? 0 : it->second.deferred_output_tokens();
  }
  bool reading_deferred(const std::string& id) const override {
    auto it = stores_.find(id);
    return it != stores_.end() && it->second.reading_back();
  }
  size_t lost_texts(const std::string& id) const override {
    auto it = stores_.find(id);
    return it == stores_.end() ? 0 : it->second.lost_texts();
  }
  // Only the newest id is used; an empty work dir gives none.
  std::optional<std::string> newest() override {
    auto ids = session::session_ids_newest_first(work_dir_);
    if (ids.empty()) return std::nullopt;
    return ids.front();
  }
  // The title `kavrin sessions` shows: a long first message is still in the log when the
  // greeting is drawn.
  std::string title(const std::string& id, const std::vector<llm::Message>&) override {
    // A refused id gives an empty title. The message list is not used, and an id never loaded gets
    // a fresh manifest here.
    auto dir = session::session_dir(work_dir_, id);
    if (!dir) return "";
    return session::session_title(*dir, manifest_of(id));
  }

 private:
  // The returned reference is kept by callers across later calls, which std::map allows.
  session::Manifest& manifest_of(const std::string& id) {
    auto it = manifests_.find(id);
    if (it == manifests_.end())
      it = manifests_.emplace(id, session::new_session_manifest(id, work_dir_)).first;
    return it->second;
  }
  // The first directory given for an id is the one its store keeps; later calls with another path
  // reuse that store.
  session::SessionStore& store(const std::string& id, const std::filesystem::path& dir) {
    auto it = stores_.find(id);
    if (it == stores_.end()) it = stores_.emplace(id, session::SessionStore(dir)).first;
    return it->second;
  }

  std::filesystem::path work_dir_;
  std::map<std::string, session::SessionStore> stores_;
  std::map<std::string, session::Manifest> manifests_;
};

}  // namespace

// The order matters: the key check, the run set-up, the sessions folder checks, the choice of
// session, then the chat. An error at any step returns before the chat starts.
base::Result<int> enter_chat(ChatOptions options, const Invocation& inv) {
  // Its outcome never stops the chat.
  check_latest_version(downloads_base());
  // Without an API key nothing is set up.
  if (!options.config.llm_api_key) return base::Error(kNoKeyText);
  RunSetupInputs inputs;
  inputs.config = std::move(options.config);
  inputs.work_dir = inv.work_dir;
  inputs.workspace = inv.workspace;
  inputs.model = options.model;
  // --max-turns counts the chat's turns, not the loop's iterations.
  inputs.attached_dirs = options.add_dirs;
  tools::TodoStore todos = tools::make_todo_store();
  inputs.todos = todos;
  RunSetup run = KV_TRY(prepare_run_setup(std::move(inputs)));

  repl::ChatSetup setup;
  setup.config = std::move(run.config);
  setup.config_dir = config::config_dir();
  setup.work_dir = run.work_dir;
  setup.model = run.model;
  setup.extra_dirs = run.attached_dirs;
  setup.registry = run.registry;
  setup.subagents = run.subagents;
  setup.todo = todos;
  // The lambda below captures its own copies of these three values, because setup is moved into
  // run_chat.
  std::shared_ptr<const tools::ToolRegistry> registry = setup.registry;
  std::string work_dir = setup.work_dir;
  std::vector<std::filesystem::path> extra_dirs = setup.extra_dirs;
  // The set-up's prompt serves the first conversation; a later one (/clear) is built afresh.
  auto first_prompt = std::make_shared<std::optional<std::string>>(std::move(run.system_prompt));
  setup.prompt_options = run.prompt_options;
  setup.fresh_system_prompt = [registry, work_dir, extra_dirs, first_prompt,
                               options = run.prompt_options] {
    // std::exchange takes the stored prompt and leaves nullopt in its place, so the branch is
    // taken once.
    if (*first_prompt) return *std::exchange(*first_prompt, std::nullopt);
    std::string prompt = context::build_system_prompt(base::path_from_text(work_dir), *registry,
                                                      std::nullopt, options);
    // The attached directories are added to a rebuilt prompt here.
    context::render_additional_directories(prompt, extra_dirs);
    return prompt;
  };
  // The work dir's .kavrin is the repository's: a sessions folder that is a link or another
  // user's stops the chat, and session folders of that kind are named and left out.
  KV_TRY_VOID(session::check_sessions_root(base::path_from_text(setup.work_dir)));
  // Each refused folder gets one warning on standard error, and the chat still goes on.
  for (const auto& refused : session::session_folders(base::path_from_text(setup.work_dir)).refused)
    platform::write_stderr("警告：未使用 " + refused + "\n");
  setup.sessions = std::make_shared<StoredSessions>(base::path_from_text(setup.work_dir));
  // The fork spec, resume id and continue flag are passed on as given; choose_session decides
  // between them.
  repl::ChosenSession chosen =
      KV_TRY(repl::choose_session(*setup.sessions, options.fork_spec, options.resume_session_id,
                                  options.continue_, setup.fresh_system_prompt));
  setup.session_id = std::move(chosen.id);
  setup.conversation = std::move(chosen.conversation);
  setup.session_note = std::move(chosen.note);
  setup.budget = options.budget;
  setup.max_turns = options.max_turns;
  setup.version = cli::kVersion;
  setup.upgrade = []() -> base::Result<void> {
    auto exe = platform::executable_path();
    // When the executable's own path cannot be found, the upgrade fails with that message and does
    // not run.
    if (!exe.ok()) return base::Error("无法定位当前程序路径：" + exe.error().message());
    return self_upgrade(UpgradeTarget{downloads_base(), *exe, nullptr});
  };
  setup.init_memory = [] { return init_project_memory(); };
  setup.workspace_statusline = inv.workspace.statusline;
  // Long limits, replaceable for tests of the whole program.
  if (auto ms = platform::env_millis(platform::kStatusLineTimeoutMs)) setup.statusline_limit = *ms;
  if (auto ms = platform::env_millis(platform::kMcpStatusTimeoutMs)) setup.mcp_status_limit = *ms;
  setup.confirmation_limit = run_confirmation_limit();
  setup.warnings = inv.chat_warnings;
  // Only an error from the chat is passed on; whatever value it returns is dropped, and the
  // command ends with status 0.
  KV_TRY(repl::run_chat(std::move(setup)));
  return 0;
}

}  // namespace kavrin::app
