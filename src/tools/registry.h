// The session's tools by registered name, and the operations that fill it and list the
// definitions offered to the model.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/config_record.h"
#include "tools/mcp_names.h"
#include "tools/tool.h"
#include "tools/tool_definition.h"

namespace kavrin::tools {

// Filled by one task before any turn starts, then only read (no lock needed for lookups).
class ToolRegistry {
 public:
  using Map = std::unordered_map<std::string, Tool>;

  // Inserts under the tool's registered name, replacing an entry of that name.
  void register_tool(Tool tool);
  const Tool* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  size_t size() const { return tools_.size(); }
  bool empty() const { return tools_.empty(); }
  Map::const_iterator begin() const { return tools_.begin(); }
  Map::const_iterator end() const { return tools_.end(); }

 private:
  Map tools_;
};

// The 29 built-in tools (kinds 0 to 28); MCP tools and Task are registered by their owners.
ToolRegistry build_tool_registry(const std::filesystem::path& work_dir,
                                 const std::vector<std::filesystem::path>& attached_dirs,
                                 TodoStore store);
// No attached dirs and a todo store nobody else holds.
ToolRegistry build_default_tool_registry(const std::filesystem::path& work_dir);

void register_tool(ToolRegistry& registry, Tool tool);

// One MCP tool per listed tool whose server id names an entry of `servers`, each calling its
// server through `caller`; the first tool of a registered name wins.
void register_mcp_tools(ToolRegistry& registry, const std::vector<McpToolInfo>& tools,
                        const std::vector<config::McpServerProfile>& servers,
                        const McpToolCaller& caller);

// Every registered tool's definition, sorted by name in byte order.
std::vector<ToolDefinition> tool_definitions(const ToolRegistry& registry);
ToolDefinition tool_definition(const Tool& tool);

}  // namespace kavrin::tools
