// The `desktop` module of the Windows build: compiled into the executable, whose export table
// the module loader finds it in.
#include "desktop/desktop_api.h"
#include "desktop/win/win_session.h"

namespace {

class WinDesktopModule final : public kavrin::desktop::DesktopModule {
 public:
  std::unique_ptr<kavrin::desktop::DesktopSession> open_session() override {
    return kavrin::desktop::win::open_win_session();
  }
  kavrin::desktop::OcrEngine& ocr() override { return kavrin::desktop::win::winrt_ocr_engine(); }
};

}  // namespace

extern "C" __declspec(dllexport) void* kavrin_module_desktop() {
  static WinDesktopModule module;
  return static_cast<kavrin::desktop::DesktopModule*>(&module);
}
