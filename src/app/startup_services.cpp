/*
 * Reads the --include files relative to a base folder and renders them as one section; a read
 * failure returns before any rendering.
 */
#include "app/startup_services.h"

#include "context/included_files.h"

namespace kavrin::app {

base::Result<std::string> render_include_section(const std::vector<std::filesystem::path>& files,
                                                 const std::filesystem::path& base_dir) {
  auto read = KV_TRY(context::read_included_files(files, base_dir));
  return context::render_included_files(read);
}

}  // namespace kavrin::app
