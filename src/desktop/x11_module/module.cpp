// The `desktop` module's entry point.
#include "desktop/desktop_api.h"
#include "platform/module_entry.h"
#include "tesseract_ocr.h"
#include "x11_session.h"

namespace {

class Module final : public kavrin::desktop::DesktopModule {
 public:
  std::unique_ptr<kavrin::desktop::DesktopSession> open_session() override {
    return kavrin::desktop::x11::open_x11_session();
  }
  kavrin::desktop::OcrEngine& ocr() override { return kavrin::desktop::ocr::tesseract_engine(); }
};

}  // namespace

KAVRIN_MODULE_INTERFACE(desktop, kavrin::desktop::kDesktopInterfaceVersion)

extern "C" __attribute__((visibility("default"))) void* kavrin_module_desktop() {
  static Module module;
  return static_cast<kavrin::desktop::DesktopModule*>(&module);
}
