// Prints, in milliseconds, how long the first desktop session of a fresh process takes to open
// (loading the `desktop` module with Xlib, XTest and tesseract, then connecting), and, with a
// display, the first and second full-screen screenshot with OCR (the first loads the language
// data).
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "desktop/access.h"
#include "desktop/screen.h"

int main() {
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  auto& access = kavrin::desktop::module_desktop_access();
  auto t0 = Clock::now();
  auto session = access.open_session();
  auto t1 = Clock::now();
  if (!session.ok()) {
    std::fprintf(stderr, "%s\n", session.error().full_text().c_str());
    return 1;
  }
  std::printf("module load + open %.2f ms", ms(t1 - t0));
  if (*session) {
    auto dir = std::filesystem::temp_directory_path() / "kavrin-bench-desktop";
    std::filesystem::create_directories(dir);
    double shots[2];
    for (double& shot : shots) {
      auto s0 = Clock::now();
      auto r = kavrin::desktop::screenshot_with_ocr(**session, access, dir, true);
      shot = ms(Clock::now() - s0);
      if (!r.ok()) return 1;
    }
    std::filesystem::remove_all(dir);
    std::printf(", screenshot+OCR first %.1f ms, second %.1f ms", shots[0], shots[1]);
  }
  std::printf("\n");
  return 0;
}
