// Found words on a fixture screen, recognised as captured and enlarged: prints, for each scale,
// how many of the expected words the recognizer found and how long it took (best of N runs).
//   bench_desktop_ocr_scale N WORD...   (DISPLAY set; ocr_scale.sh puts the fixture up)
// A word counts as found when it appears in the recognised text with blanks removed, so a CJK
// word split into characters still counts.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/desktop_api.h"
#include "platform/module_loader.h"

namespace {

std::string without_blanks(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\n' && c != '\t') out += c;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kavrin::desktop;
  using Clock = std::chrono::steady_clock;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s RUNS WORD...\n", argv[0]);
    return 2;
  }
  int runs = std::max(1, std::atoi(argv[1]));
  std::vector<std::string> words(argv + 2, argv + argc);
  auto module =
      kavrin::platform::load_module_interface<DesktopModule>("desktop", kDesktopInterfaceVersion);
  if (!module.ok()) {
    std::fprintf(stderr, "%s\n", module.error().full_text().c_str());
    return 1;
  }
  auto session = (*module)->open_session();
  if (!session) {
    std::fprintf(stderr, "no desktop session (set DISPLAY)\n");
    return 1;
  }
  Point size = session->screen_size();
  std::string error;
  auto capture = session->capture(size.x, size.y, error);
  if (!capture) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // The capture's bottom-up BGRX rows as top-down RGB, as the screen readers hand it over.
  RgbImage image{capture->width, capture->height, {}};
  image.pixels.resize(static_cast<size_t>(image.width) * image.height * 3);
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) {
      const char* src = capture->pixels.data() + ((image.height - 1 - y) * image.width + x) * 4;
      char* dst = image.pixels.data() + (static_cast<size_t>(y) * image.width + x) * 3;
      dst[0] = src[2], dst[1] = src[1], dst[2] = src[0];
    }
  for (int scale : {1, kOcrScale}) {
    double best = 1e18;
    std::string text;
    for (int i = 0; i <= runs; ++i) {  // the first run loads the language data
      bool unavailable = false;
      auto t0 = Clock::now();
      auto reading = (*module)->ocr().recognize(image, scale, error, unavailable);
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (!reading) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
      }
      if (i > 0 && ms < best) best = ms;
      text = reading->text;
    }
    std::string flat = without_blanks(text);
    size_t found = 0;
    std::string missed;
    for (const auto& w : words) {
      if (flat.find(without_blanks(w)) != std::string::npos)
        ++found;
      else
        missed += " " + w;
    }
    std::printf("scale %d: found %zu of %zu words in %.0f ms (best of %d)%s%s\n", scale, found,
                words.size(), best, runs, missed.empty() ? "" : "; missed:", missed.c_str());
  }
  return 0;
}
