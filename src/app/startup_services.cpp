#include "app/startup_services.h"

namespace kavrin::app {

base::Result<std::string> render_include_section(const std::vector<std::filesystem::path>&,
                                                 const std::filesystem::path&) {
  return base::Error("--include is not available in this build");
}

}  // namespace kavrin::app
