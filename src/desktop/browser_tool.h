// The desktop_browser tool: one action per call. The keyboard and screen-reading actions press
// the browser's own shortcuts and read the screen through the desktop session; the "cdp_"
// actions work on the page over the DevTools protocol (cdp_page.h). Every outcome carries its
// duration.
#pragma once

#include <filesystem>
#include <functional>

#include "base/error.h"
#include "base/json.h"
#include "desktop/access.h"
#include "desktop/cdp_connection.h"
#include "desktop/cdp_host.h"
#include "desktop/outcome.h"

namespace kavrin::desktop {

struct BrowserDeps {
  DesktopAccess* desktop = nullptr;
  // The DevTools network side; the product's loads the `cdp` module.
  std::function<base::Result<CdpModule*>()> network = cdp_module;
  CdpSettings cdp;
  // The run's DevTools side (its kept page, the browser it started); empty: one for this call
  // alone.
  std::shared_ptr<CdpHost> cdp_host;
};

base::Result<Outcome> desktop_browser(const BrowserDeps& deps, const base::Json& args);

}  // namespace kavrin::desktop
