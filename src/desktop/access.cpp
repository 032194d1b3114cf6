/*
 * Implements DesktopAccess through the `desktop` module. Each call first fetches the module
 * through platform::module_once and returns the load error as its own error; otherwise the call is
 * forwarded to the module's session opener or OCR engine.
 */
#include "desktop/access.h"

#include <mutex>

#include "platform/module_loader.h"

namespace kavrin::desktop {

namespace {

class ModuleAccess final : public DesktopAccess {
 public:
  base::Result<std::unique_ptr<DesktopSession>> open_session() override {
    auto module = load();
    if (!module.ok()) return std::move(module).error();
    return (*module)->open_session();
  }

  base::Result<OcrReading> recognize(const RgbImage& image) override {
    auto module = load();
    if (!module.ok()) return std::move(module).error();
    std::string error;
    bool unavailable = false;
    // The OCR engine reports failure by an empty result; the `unavailable` flag picks which error
    // text the caller quotes.
    auto reading = (*module)->ocr().recognize(image, kOcrScale, error, unavailable);
    if (!reading) {
      return base::Error(unavailable ? "OCR engine unavailable: " + error
                                     : "OCR recognition failed: " + error);
    }
    return std::move(*reading);
  }

 private:
  static base::Result<DesktopModule*> load() {
    return platform::module_once<DesktopModule>("desktop", kDesktopInterfaceVersion);
  }
};

}  // namespace

DesktopAccess& module_desktop_access() {
  static ModuleAccess* access = new ModuleAccess;  // lives as long as the module
  return *access;
}

}  // namespace kavrin::desktop
