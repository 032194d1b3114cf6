// What one DevTools action costs: the connection every action opens (port probe, /json,
// WebSocket handshake, three enables), one evaluate, and cdp_navigate to a local page, with the
// product's 2 s settle pause and without it. One headless chromium for the whole run.
#include <benchmark/benchmark.h>

#include "base/log.h"
#include "desktop/browser_tool.h"
#include "desktop/cdp_connection.h"
#include "support/headless_chromium.h"
#include "support/local_http_server.h"

namespace {

using kavrin::base::Json;

struct Fixture {
  kavrin::test::LocalHttpServer page{[](const httplib::Request&, httplib::Response& res) {
    res.set_content("<title>Bench</title><p>" + std::string(2000, 'w') + "</p>", "text/html");
  }};
  kavrin::test::Chromium browser;
  kavrin::desktop::BrowserDeps deps;
  Fixture() {
    // One "connecting" line per action would bury the table.
    kavrin::base::install_logger(
        {kavrin::base::LogFilter::single(kavrin::base::LogLevel::Warn), false});
    deps.cdp.port = static_cast<uint16_t>(browser.port());
    // The browser's first connection (its page still starting) is not what an action pays.
    if (browser.port() > 0)
      (void)kavrin::desktop::desktop_browser(deps, {{"action", "cdp_evaluate"}, {"js", "0"}});
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

bool ready(benchmark::State& state) {
  if (fixture().browser.port() > 0) return true;
  state.SkipWithError(("no chromium: " + fixture().browser.error()).c_str());
  return false;
}

void BM_CdpConnect(benchmark::State& state) {
  if (!ready(state)) return;
  auto module = kavrin::desktop::cdp_module();
  for (auto _ : state) {
    auto s = kavrin::desktop::cdp_connect_browser(**module, fixture().deps.cdp);
    if (!s.ok()) state.SkipWithError(s.error().full_text().c_str());
    benchmark::DoNotOptimize(s);
  }
}

void BM_CdpEvaluateAction(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) {
    auto r = kavrin::desktop::desktop_browser(fixture().deps,
                                              {{"action", "cdp_evaluate"}, {"js", "1 + 1"}});
    if (!r.ok()) state.SkipWithError(r.error().full_text().c_str());
    benchmark::DoNotOptimize(r);
  }
}

void navigate(benchmark::State& state, std::chrono::milliseconds settle) {
  if (!ready(state)) return;
  kavrin::desktop::BrowserDeps deps = fixture().deps;
  deps.cdp.navigate_settle = settle;
  Json args = {{"action", "cdp_navigate"}, {"url", fixture().page.origin() + "/p"}};
  for (auto _ : state) {
    auto r = kavrin::desktop::desktop_browser(deps, args);
    if (!r.ok()) state.SkipWithError(r.error().full_text().c_str());
    benchmark::DoNotOptimize(r);
  }
}
void BM_CdpNavigateLocalPage(benchmark::State& state) {
  navigate(state, std::chrono::milliseconds(2000));
}
void BM_CdpNavigateLocalPageNoSettle(benchmark::State& state) {
  navigate(state, std::chrono::milliseconds(0));
}

BENCHMARK(BM_CdpConnect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CdpEvaluateAction)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CdpNavigateLocalPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CdpNavigateLocalPageNoSettle)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
