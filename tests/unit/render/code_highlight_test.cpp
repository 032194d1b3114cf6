// Where the engine comes from: the `highlight` module where the build has one; a build without
// it (Windows) shows plain code and neither loads nor warns.
#include "render/code_highlight.h"

#include <gtest/gtest.h>

#include "platform/module_loader.h"
#include "support/log_capture.h"

namespace kavrin::render {
namespace {

TEST(CodeHighlight, OnlyABuildWithTheModuleLoadsItAndNoBuildWarns) {
  test::LogCapture log;
  auto engine = open_highlight_engine();
#ifdef _WIN32
  EXPECT_EQ(engine, nullptr);
  EXPECT_FALSE(platform::module_loaded("highlight"));
#else
  EXPECT_NE(engine, nullptr);
#endif
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kavrin::render
