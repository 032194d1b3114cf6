/*
 * Adapts the desktop area's entry points into tool executors. Each executor passes its JSON
 * arguments, and the desktop access object shared across the module, to one desktop entry point.
 * It then converts the returned outcome into a ToolResult. product_browser_runner builds a
 * BrowserRunner whose run closure holds one CdpHost that every call through that runner, and every
 * copy of it, shares. The port comes from an environment knob. An error from the desktop side
 * passes through unchanged as the error value; only a successful outcome becomes a result.
 */
#include "tools/desktop_tools.h"

#include "desktop/access.h"
#include "desktop/browser_tool.h"
#include "desktop/entry_points.h"
#include "platform/env_knobs.h"
#include "tools/browser_runner.h"

namespace kavrin::tools {

namespace {

// An error outcome is returned as the error value as it is. Otherwise success and output carry
// over, and duration_ms becomes the only metric when the outcome has one. Without a duration,
// metrics stays nullopt.
base::Result<ToolResult> to_tool_result(base::Result<desktop::Outcome> outcome) {
  if (!outcome.ok()) return std::move(outcome).error();
  ToolResult r{outcome->success, std::move(outcome->output), std::nullopt};
  if (outcome->duration_ms)
    r.metrics = std::map<std::string, double>{{"duration_ms", *outcome->duration_ms}};
  return r;
}

// Every executor here goes through this one accessor, so all of them act on the same desktop
// access object that the desktop module returns.
desktop::DesktopAccess& access() {
  return desktop::module_desktop_access();
}

}  // namespace

BrowserRunner product_browser_runner() {
  // Read once, when the runner is built, not on each call. When the knob is unset, deps.cdp.port
  // keeps its default.
  std::optional<uint16_t> port = platform::env_port(platform::kTestCdpPort);
  // One per run: every copy of the tool drives the same page, and the browser started for the
  // run ends with it.
  auto host = std::make_shared<desktop::CdpHost>();
  BrowserRunner runner;
  runner.run = [port, host](
                   const base::Json& args,
                   std::shared_ptr<const std::atomic<bool>> cancel) -> base::Result<ToolResult> {
    desktop::BrowserDeps deps;
    deps.desktop = &access();
    deps.cdp_host = host;
    if (port) deps.cdp.port = *port;
    // The shared cancel flag itself goes into the CDP options, so the browser call can see a
    // cancellation the caller sets while it runs.
    deps.cdp.cancel = std::move(cancel);
    return to_tool_result(desktop::desktop_browser(deps, args));
  };
  // Copies only the title and class name out of the desktop's answer. When there is no front
  // window, the result is nullopt.
  runner.window_in_front = []() -> std::optional<FrontWindow> {
    auto front = desktop::window_in_front(access());
    if (!front) return std::nullopt;
    return FrontWindow{std::move(front->title), std::move(front->class_name)};
  };
  return runner;
}

// This is the only desktop executor given the work dir, which the screenshot entry receives along
// with the arguments.
base::Result<ToolResult> desktop_screenshot_tool(const base::Json& args,
                                                 const std::filesystem::path& work_dir) {
  return to_tool_result(desktop::screenshot_entry(access(), args, work_dir));
}
base::Result<ToolResult> desktop_click_tool(const base::Json& args) {
  return to_tool_result(desktop::click_entry(access(), args));
}
base::Result<ToolResult> desktop_type_tool(const base::Json& args) {
  return to_tool_result(desktop::type_entry(access(), args));
}
base::Result<ToolResult> desktop_key_tool(const base::Json& args) {
  return to_tool_result(desktop::key_entry(access(), args));
}
base::Result<ToolResult> desktop_scroll_tool(const base::Json& args) {
  return to_tool_result(desktop::scroll_entry(access(), args));
}
base::Result<ToolResult> desktop_hover_tool(const base::Json& args) {
  return to_tool_result(desktop::hover_entry(access(), args));
}
base::Result<ToolResult> desktop_window_list_tool(const base::Json& args) {
  return to_tool_result(desktop::window_list_entry(access(), args));
}
base::Result<ToolResult> desktop_window_action_tool(const base::Json& args) {
  return to_tool_result(desktop::window_action_entry(access(), args));
}
base::Result<ToolResult> desktop_app_launch_tool(const base::Json& args) {
  return to_tool_result(desktop::app_launch_entry(access(), args));
}

}  // namespace kavrin::tools
