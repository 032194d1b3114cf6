// A process that holds one MCP connection, for tests that kill its owner:
//   mcp_driver call <tool> <command> [args...]   calls the tool of that stdio server
//   mcp_driver list <command> [args...]          lists the server's tools
// Prints the outcome and exits 0 on success, 1 on failure.
#include <cstdio>
#include <string>

#include "mcp/tool_call.h"
#include "mcp/tool_listing.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  using namespace kavrin;
  platform::init_process();
  if (argc < 3) {
    std::fputs("usage: mcp_driver call <tool> <command> [args...] | list <command> [args...]\n",
               stderr);
    return 2;
  }
  std::string mode = argv[1];
  int first = mode == "call" ? 3 : 2;
  if (argc <= first) return 2;
  config::McpServerProfile server;
  server.id = "driver";
  server.label = "driver";
  server.command = argv[first];
  for (int i = first + 1; i < argc; ++i) server.args.push_back(argv[i]);
  if (mode == "call") {
    auto r = mcp::call_mcp_tool(server, argv[2], nullptr);
    std::puts(r.ok() ? r->c_str() : r.error().message().c_str());
    return r.ok() ? 0 : 1;
  }
  auto r = mcp::connect_mcp_server(server);
  if (!r.ok()) {
    std::puts(r.error().message().c_str());
    return 1;
  }
  for (const auto& t : *r) std::puts(t.tool_name.c_str());
  return 0;
}
