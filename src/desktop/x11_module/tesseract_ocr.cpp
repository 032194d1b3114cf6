#include "tesseract_ocr.h"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kavrin::desktop::ocr {

namespace {

uint32_t to_u32(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(v);
}

struct PixFree {
  void operator()(Pix* p) const { pixDestroy(&p); }
};

// The image in 8-bit grey, enlarged `scale` (2 or more) times with linear interpolation (smooth
// edges read better than repeated pixels); nullptr when leptonica refuses it.
Pix* enlarged_gray(const RgbImage& image, int scale) {
  std::unique_ptr<Pix, PixFree> gray(
      pixCreate(static_cast<int>(image.width), static_cast<int>(image.height), 8));
  if (!gray) return nullptr;
  l_uint32* data = pixGetData(gray.get());
  int wpl = pixGetWpl(gray.get());
  const auto* px = reinterpret_cast<const unsigned char*>(image.pixels.data());
  for (uint32_t y = 0; y < image.height; ++y) {
    l_uint32* line = data + static_cast<size_t>(y) * wpl;
    for (uint32_t x = 0; x < image.width; ++x) {
      const unsigned char* p = px + (static_cast<size_t>(y) * image.width + x) * 3;
      SET_DATA_BYTE(line, x, (p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8);
    }
  }
  return pixScaleGrayLI(gray.get(), static_cast<float>(scale), static_cast<float>(scale));
}

class TesseractEngine final : public OcrEngine {
 public:
  std::optional<OcrReading> recognize(const RgbImage& image, int scale, std::string& error,
                                      bool& unavailable) override {
    std::lock_guard lk(mu_);
    // One thread: the engine's parallel sections gain little and their spinning workers cost a
    // loaded machine many times the single-threaded time. Its network layers ask for teams of a
    // fixed size (num_threads(4)), which only dynamic adjustment caps at the one thread we allow.
    omp_set_num_threads(1);
    omp_set_dynamic(1);
    if (!ensure_loaded(error)) {
      unavailable = true;
      return std::nullopt;
    }
    scale = std::clamp(scale, 1, 4);
    std::unique_ptr<Pix, PixFree> pix;
    if (scale == 1) {
      api_->SetImage(reinterpret_cast<const unsigned char*>(image.pixels.data()),
                     static_cast<int>(image.width), static_cast<int>(image.height), 3,
                     static_cast<int>(image.width) * 3);
    } else {
      pix.reset(enlarged_gray(image, scale));
      if (!pix) {
        error = "image too large to recognise";
        return std::nullopt;
      }
      api_->SetImage(pix.get());
    }
    api_->SetSourceResolution(96 * scale);
    if (api_->Recognize(nullptr) != 0) {
      error = "recognition did not complete";
      api_->Clear();
      return std::nullopt;
    }
    OcrReading reading;
    std::unique_ptr<char[]> text(api_->GetUTF8Text());
    if (text) reading.text = text.get();
    std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
    if (it) {
      do {
        std::unique_ptr<char[]> word(it->GetUTF8Text(tesseract::RIL_WORD));
        if (!word) continue;
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
        // Back to the image's pixels: the box's edges, rounded outwards.
        OcrWord w;
        w.text = word.get();
        w.x = to_u32(std::floor(static_cast<double>(left) / scale));
        w.y = to_u32(std::floor(static_cast<double>(top) / scale));
        w.width = to_u32(std::ceil(static_cast<double>(right) / scale)) - w.x;
        w.height = to_u32(std::ceil(static_cast<double>(bottom) / scale)) - w.y;
        reading.words.push_back(std::move(w));
      } while (it->Next(tesseract::RIL_WORD));
    }
    api_->Clear();
    return reading;
  }

 private:
  // The data location is read from TESSDATA_PREFIX on every call; a change reloads.
  bool ensure_loaded(std::string& error) {
    const char* env = std::getenv("TESSDATA_PREFIX");
    std::string prefix = env ? env : "";
    if (api_ && prefix == prefix_) return true;
    api_.reset();
    prefix_ = prefix;
    static std::once_flag quiet;
    std::call_once(quiet, [] { setMsgSeverity(L_SEVERITY_NONE); });
    std::vector<std::string> names = {"debug_file"};
    std::vector<std::string> values = {"/dev/null"};
    for (const char* languages : {"chi_sim+eng", "eng"}) {
      auto api = std::make_unique<tesseract::TessBaseAPI>();
      // The engine's messages go to this file, also those of loading the language data.
      api->SetVariable("debug_file", "/dev/null");
      if (api->Init(nullptr, languages, tesseract::OEM_DEFAULT, nullptr, 0, &names, &values,
                    false) == 0) {
        api->SetPageSegMode(tesseract::PSM_AUTO);
        api_ = std::move(api);
        return true;
      }
      api->End();
    }
    error = "no language data for chi_sim+eng or eng (TESSDATA_PREFIX=" +
            (env ? prefix : std::string("<unset>")) + ")";
    return false;
  }

  std::mutex mu_;
  std::unique_ptr<tesseract::TessBaseAPI> api_;
  std::string prefix_;
};

}  // namespace

OcrEngine& tesseract_engine() {
  static TesseractEngine* engine = new TesseractEngine;  // lives as long as the module
  return *engine;
}

}  // namespace kavrin::desktop::ocr
