// Definitions of the workspace, command, web and agent tools. Every text here is what the
// model is told; keep each byte.
#include "tools/definitions.h"
#include "tools/schema_builder.h"

namespace kavrin::tools {

using schema::def;
using schema::enum_prop;
using schema::object;
using schema::prop;

namespace {

// The example pattern shown in find_path's texts.
constexpr std::string_view kGlobExample = "**/*.rs";
}  // namespace

// object gets no required list here, so path may be omitted and the listing defaults to the root.
ToolDefinition list_directory_tool_definition() {
  return def("list_directory",
             "List files and directories in a given path. Shows file sizes and types. Use this "
             "to explore the project structure before reading or editing files. Dot-directories "
             "such as .agents are included.",
             object({{"path", prop("string",
                                   "Path to list, relative to working directory. Defaults to "
                                   "root.")}}));
}

// path is the only argument and is required; the line-numbered output is promised by this text.
ToolDefinition read_file_tool_definition() {
  return def(
      "read_file",
      "Read the contents of a file. Returns the file content with line numbers. Use this "
      "before editing any file to understand its current state.",
      object({{"path", prop("string", "Path to the file, relative to the working directory")}},
             {"path"}));
}

// Both path and content are required; the relative-path and confirmation rules are stated to the
// model here, not enforced by the schema.
ToolDefinition write_file_tool_definition() {
  return def(
      "write_file",
      "Write content to a file under the working directory, creating parent directories "
      "if needed. Path must be relative (never absolute or outside the workdir). Existing "
      "files will be overwritten. Requires user confirmation.",
      object({{"path", prop("string", "Path relative to the working directory (e.g. src/main.rs)")},
              {"content", prop("string", "Content to write to the file")}},
             {"path", "content"}));
}

ToolDefinition edit_file_tool_definition() {
  // edits is an array whose item schema is a nested object, so each element carries its own pair
  // of texts.
  base::Json edits = prop("array", "List of edit operations to apply sequentially");
  // Inside each edit both old_text and new_text are required; the description says edits apply in
  // order.
  edits["items"] = object({{"old_text", prop("string", "The exact text to find and replace")},
                           {"new_text", prop("string", "The text to replace it with")}},
                          {"old_text", "new_text"});
  return def(
      "edit_file",
      "Make targeted edits to a file by replacing specific text. Each edit specifies "
      "old_text (to find) and new_text (replacement). Prefer this over write_file for "
      "surgical changes — it's safer and preserves the rest of the file unchanged. "
      "Requires user confirmation.",
      object({{"path", prop("string", "Path to the file, relative to the working directory")},
              {"edits", std::move(edits)}},
             {"path", "edits"}));
}

// Only command is required; the 120-second default and 3600 maximum for timeout_secs are stated in
// text only.
ToolDefinition run_command_tool_definition() {
  return def("run_command",
             "Run a shell command in the working directory. Returns stdout and stderr. Supports "
             "optional stdin input, custom timeout, and streaming progress output. Use for: "
             "building, testing, git operations, installing dependencies, long-running tasks.",
             object({{"command", prop("string", "The shell command to execute")},
                     {"timeout_secs",
                      prop("integer", "Optional timeout in seconds (max 3600). Defaults to 120.")},
                     {"input", prop("string", "Optional stdin to pipe to the command")},
                     {"stream", prop("boolean",
                                     "If true, return partial output every ~2s while command "
                                     "runs. Default false (return only final output).")}},
                    {"command"}));
}

ToolDefinition search_code_tool_definition() {
  return def("search_code",
             "Search for a pattern in source files. Returns matching lines with file paths and "
             "line numbers. Use this to find function definitions, usages, or error patterns.",
             object({{"pattern", prop("string", "The substring or regex pattern to search for")},
                     {"path", prop("string",
                                   "Optional subdirectory to search in, relative to working "
                                   "directory")}},
                    {"pattern"}));
}

ToolDefinition git_status_tool_definition() {
  return def("git_status",
             "Show the current git status including branch, staged/unstaged changes, and recent "
             "commits. Prefer this (then git_diff) before reading many files when reviewing "
             "changes.",
             object({}));
}

ToolDefinition git_diff_tool_definition() {
  return def(
      "git_diff",
      "Show git diff for the working tree (and optionally staged). Use after git_status "
      "when reviewing or explaining changes. Prefer this over reading many unrelated "
      "files.",
      object({{"path", prop("string", "Optional path relative to repo root to scope the diff")},
              {"staged",
               prop("boolean", "If true, show staged diff only (--cached). Default false.")}}));
}

ToolDefinition web_fetch_tool_definition() {
  // headers is a free-form object whose keys are header names.
  base::Json headers = prop("object", "Optional HTTP headers to include in the request");
  // additionalProperties makes every header value a string.
  headers["additionalProperties"] = base::Json{{"type", "string"}};
  return def(
      "web_fetch",
      "Fetch content from a URL. Returns the response body as text. Use for reading "
      "documentation, API responses, or web pages. Respects timeouts and size limits.",
      object({{"url", prop("string", "The URL to fetch (must start with http:// or https://)")},
              {"headers", std::move(headers)}},
             {"url"}));
}

// Only query is required; the default of 5 and maximum of 8 results appear only in the text.
ToolDefinition web_search_tool_definition() {
  return def(
      "web_search",
      "Search the web for current information (news, docs, releases, anything beyond your "
      "training data). Returns top results with title, URL and snippet. Pair with "
      "web_fetch to read a full page.",
      object({{"query", prop("string", "The search query")},
              {"max_results", prop("integer", "Maximum results to return (default 5, max 8)")}},
             {"query"}));
}

ToolDefinition find_path_tool_definition() {
  // kGlobExample is spliced into both the tool's description and the glob property's description,
  // so the two always show the same example pattern.
  std::string description =
      "Find file paths matching a glob pattern. Returns sorted file paths (paginated, 50 per "
      "page). Use this to locate files by name patterns like " +
      std::string(kGlobExample) +
      " or src/**/*.ts. Supports ** for recursive matching. Skips build artifacts and dependency "
      "directories automatically.";
  std::string glob_description =
      "A glob pattern to match against file paths. Supports ** for recursive matching. "
      "Examples: " +
      std::string(kGlobExample) + ", src/**/*.ts, *.toml";
  // offset is optional and 0-based; 50 results per page is stated in the description.
  base::Json offset =
      prop("integer", "Optional starting position for paginated results (0-based). Default: 0");
  // Puts the default into the schema itself, alongside the "Default: 0" in the text.
  offset["default"] = 0;
  return def("find_path", description,
             object({{"glob", prop("string", glob_description)}, {"offset", std::move(offset)}},
                    {"glob"}));
}

// path is required; the text says an existing path gives an error rather than success.
ToolDefinition create_directory_tool_definition() {
  return def(
      "create_directory",
      "Create a new directory (and any missing parent directories). Returns success or "
      "error if the path already exists or creation fails.",
      object({{"path",
               prop("string", "Path to the new directory, relative to the working directory")}},
             {"path"}));
}

// The irreversibility and confirmation warnings are only text for the model; the schema holds just
// the required path.
ToolDefinition delete_path_tool_definition() {
  return def("delete_path",
             "Delete a file or directory (recursively). Directories are deleted with all "
             "contents. Requires user confirmation. Use with caution — this is irreversible.",
             object({{"path", prop("string",
                                   "Path to the file or directory to delete, relative to the "
                                   "working directory")}},
                    {"path"}));
}

// Both the source and destination paths are required, each relative to the working directory.
ToolDefinition copy_path_tool_definition() {
  return def("copy_path",
             "Copy a file or directory to a new location. Directory contents are copied "
             "recursively.",
             object({{"source_path", prop("string",
                                          "Source file or directory path, relative to working "
                                          "directory")},
                     {"destination_path",
                      prop("string", "Destination path, relative to working directory")}},
                    {"source_path", "destination_path"}));
}

// Takes no arguments; it acts on the most recent write, edit or delete.
ToolDefinition undo_last_edit_tool_definition() {
  return def("undo_last_edit",
             "Undo the most recent file operation (write, edit, or delete). Restores the file to "
             "its previous state. Use this when you made a mistake and want to revert it.",
             object({}, {}));
}

// Takes no arguments; it pairs with undo_last_edit.
ToolDefinition redo_last_edit_tool_definition() {
  return def("redo_last_edit",
             "Redo the most recently undone file operation. Reapplies the change that was undone "
             "by undo_last_edit.",
             object({}, {}));
}

// All three fields are required; name serves as the skill's directory name.
ToolDefinition save_skill_tool_definition() {
  return def(
      "save_skill",
      "Save the current session's desktop automation steps as a reusable Skill. Only "
      "includes successful desktop_* tool calls from the latest session.",
      object({{"name", prop("string", "Skill slug (directory name), e.g. excel-report")},
              {"title", prop("string", "Display name, e.g. Excel report generation")},
              {"description", prop("string", "One-line description of what this skill does")}},
             {"name", "title", "description"}));
}

// Both title and content are required; the memory file name shown to the model is part of this
// text.
ToolDefinition save_memory_tool_definition() {
  return def("save_memory",
             "Save a key fact or conclusion to the workspace memory (.kavrin-memory.md). Loaded "
             "automatically at the start of future sessions in this workspace. Use for: project "
             "conventions, solved problems, important decisions, reusable insights. Same title "
             "overwrites the previous entry; keep entries short and self-contained.",
             object({{"title", prop("string", "Short title, e.g. build-command")},
                     {"content", prop("string", "The fact/conclusion to remember (1-5 lines)")}},
                    {"title", "content"}));
}

ToolDefinition todo_write_tool_definition() {
  return def(
      "TodoWrite",
      "维护任务清单（长任务拆成多步时用，让用户看到整体进度）。operation：add（需 "
      "content，返回新任务 id）、update（需 id + content）、remove（需 id）、clear（清空）；"
      "status：completed / in_progress / not_started 更新指定 id 的状态。当前清单可用无 "
      "operation 的调用查看。",
      object(
          {{"operation", enum_prop("要执行的操作", {"add", "update", "remove", "clear", "list"})},
           {"id", prop("string", "任务 id（add 返回；update/remove/status 用）")},
           {"content", prop("string", "任务描述（add 必填；update 改描述）")},
           {"status",
            enum_prop("状态更新（对指定 id）", {"in_progress", "completed", "not_started"})}},
          {"operation"}));
}

// The tool name is "Task"; description and prompt are required, while subagent_type may be omitted
// to get the general sub-agent with every tool.
ToolDefinition task_tool_definition() {
  return def(
      "Task",
      "将子任务委托给一个子代理。子代理拥有独立上下文、角色指令与工具白名单，执行完毕后"
      "返回其最终回复。适合：并行研究、大文件独立改写、与主任务无耦合的独立子任务。",
      object({{"description",
               prop("string", "子任务的一句话描述（显示用途，模型需能从描述判断何时需要委派）")},
              {"prompt", prop("string", "委派给子代理的完整任务指令")},
              {"subagent_type", prop("string",
                                     "要使用的子代理名（.claude/agents/*.md 定义；省略 = "
                                     "通用子代理，全部工具）")}},
             {"description", "prompt"}));
}

ToolDefinition mcp_tool_definition(const McpToolPayload& payload) {
  // Example: an empty description with tool_name "query" gives "MCP tool query". The fallback uses
  // the server-side tool_name, while the definition's name is payload.name.
  std::string description =
      payload.description.empty() ? "MCP tool " + payload.tool_name : payload.description;
  // Built directly rather than through def, so the listed input_schema reaches the model exactly
  // as the server gave it.
  return ToolDefinition{payload.name, std::move(description), payload.input_schema};
}

}  // namespace kavrin::tools
