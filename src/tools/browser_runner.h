// The desktop_browser tool's executor seam: how a call reaches the browser (the DevTools port
// and limits, the desktop session) is the set-up's choice, handed down as a value and kept by
// the registered tool, so every copy of the tool, a sub-agent's included, drives the same one.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "tools/tool_result.h"

namespace kavrin::tools {

// The window in front, as the confirmation question of a key action names it.
struct FrontWindow {
  std::string title;
  std::string class_name;
};

// Runs one desktop_browser call; a set `cancel` flag (Ctrl+C) ends its waits early.
struct BrowserRunner {
  std::function<base::Result<ToolResult>(const base::Json& arguments,
                                         std::shared_ptr<const std::atomic<bool>> cancel)>
      run;
  // The window the key actions would act on now; nullopt when none is in front (or there is no
  // graphical session). Empty: not known.
  std::function<std::optional<FrontWindow>()> window_in_front;

  base::Result<ToolResult> operator()(const base::Json& arguments,
                                      std::shared_ptr<const std::atomic<bool>> cancel) const {
    return run(arguments, std::move(cancel));
  }
  explicit operator bool() const { return static_cast<bool>(run); }
};

// The product's runner: the desktop module for keys and screen, the `cdp` module for the
// DevTools actions on port 9222 (KAVRIN_TEST_CDP_PORT, read here, replaces the port for the
// tests; it is no user setting).
BrowserRunner product_browser_runner();

}  // namespace kavrin::tools
