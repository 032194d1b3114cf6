// Time to list the tools of the reference "everything" server and to make one echo call, each
// over a connection of its own (start or connect, handshake, request, close). Compare with
// sdk_client_bench.mjs, which does the same with the official SDK client in node:
//   ./build/bin/bench_mcp
//   (cd tests/peers && node ../../bench/mcp/sdk_client_bench.mjs $PWD 10 [http url])
// Set KAVRIN_BENCH_MCP_URL to an "everything" server's streamable HTTP endpoint to include HTTP.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "mcp/tool_call.h"
#include "mcp/tool_listing.h"
#include "platform/process.h"

namespace {

using namespace kavrin;

config::McpServerProfile everything_stdio() {
  config::McpServerProfile p;
  p.id = "everything";
  p.label = p.id;
  p.command = "node";
  p.args = {std::string(KAVRIN_SOURCE_DIR) +
                "/tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js",
            "stdio"};
  return p;
}

config::McpServerProfile everything_http() {
  config::McpServerProfile p;
  p.id = "everything";
  p.label = p.id;
  p.transport = "http";
  const char* url = std::getenv("KAVRIN_BENCH_MCP_URL");
  p.url = url ? url : "";
  return p;
}

void run_list(benchmark::State& state, const config::McpServerProfile& server) {
  if (server.transport == "http" && server.url->empty()) {
    state.SkipWithError("KAVRIN_BENCH_MCP_URL is not set");
    return;
  }
  for (auto _ : state) {
    auto tools = mcp::connect_mcp_server(server);
    if (!tools.ok()) {
      state.SkipWithError(tools.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(tools->size());
  }
}

void run_echo(benchmark::State& state, const config::McpServerProfile& server) {
  if (server.transport == "http" && server.url->empty()) {
    state.SkipWithError("KAVRIN_BENCH_MCP_URL is not set");
    return;
  }
  for (auto _ : state) {
    auto text = mcp::call_mcp_tool(server, "echo", base::Json{{"message", "hi"}});
    if (!text.ok()) {
      state.SkipWithError(text.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(text->size());
  }
}

void BM_StdioListTools(benchmark::State& state) {
  run_list(state, everything_stdio());
}
void BM_StdioEchoCall(benchmark::State& state) {
  run_echo(state, everything_stdio());
}
void BM_HttpListTools(benchmark::State& state) {
  run_list(state, everything_http());
}
void BM_HttpEchoCall(benchmark::State& state) {
  run_echo(state, everything_http());
}

BENCHMARK(BM_StdioListTools)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_StdioEchoCall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_HttpListTools)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_HttpEchoCall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Children must die with the benchmark, as they do with Kavrin.
const bool kInit = [] {
  platform::init_process();
  return true;
}();

}  // namespace
