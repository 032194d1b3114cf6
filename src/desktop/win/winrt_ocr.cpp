// Text recognition with the Windows Runtime recognizer (Windows.Media.Ocr). mingw-w64 ships no
// headers for these classes, so the few interfaces used are declared here, method for method
// in their vtable order; only the activation factories are asked for by interface id. The
// runtime's functions come from combase.dll on first use, so a run that reads no screen never
// loads it.

// windows.h (through win_util.h) comes before inspectable.h.
// clang-format off
#include "platform/win/win_util.h"
#include <inspectable.h>
// clang-format on

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "desktop/win/win_session.h"

namespace kavrin::desktop::win {

namespace {

using platform::win::narrow;

struct WinRtRect {
  float x, y, width, height;
};

struct IOcrWordAbi : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_BoundingRect(WinRtRect* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Text(HSTRING* value) = 0;
};

template <class T>
struct IVectorViewAbi : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, T** item) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
};

struct IOcrLineAbi : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Words(IVectorViewAbi<IOcrWordAbi>** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Text(HSTRING* value) = 0;
};

struct IOcrResultAbi : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Lines(IVectorViewAbi<IOcrLineAbi>** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TextAngle(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Text(HSTRING* value) = 0;
};

struct IAsyncOcrResultAbi : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE put_Completed(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Completed(IUnknown** handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResults(IOcrResultAbi** result) = 0;
};

struct IAsyncInfoAbi : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Status(INT32* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

struct IOcrEngineAbi : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE RecognizeAsync(IInspectable* bitmap,
                                                   IAsyncOcrResultAbi** operation) = 0;
};

struct IOcrEngineStaticsAbi : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_MaxImageDimension(UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AvailableRecognizerLanguages(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsLanguageSupported(IInspectable* language,
                                                        boolean* supported) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryCreateFromLanguage(IInspectable* language,
                                                          IOcrEngineAbi** engine) = 0;
};

struct ILanguageFactoryAbi : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateLanguage(HSTRING tag, IInspectable** language) = 0;
};

struct ICryptographicBufferStaticsAbi : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Compare(IInspectable* a, IInspectable* b, boolean* same) = 0;
  virtual HRESULT STDMETHODCALLTYPE GenerateRandom(UINT32 length, IInspectable** buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GenerateRandomNumber(UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateFromByteArray(UINT32 length, BYTE* bytes,
                                                        IInspectable** buffer) = 0;
};

struct ISoftwareBitmapStaticsAbi : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Copy(IInspectable* source, IInspectable** copy) = 0;
  virtual HRESULT STDMETHODCALLTYPE Convert(IInspectable* source, INT32 format,
                                            IInspectable** copy) = 0;
  virtual HRESULT STDMETHODCALLTYPE ConvertWithAlpha(IInspectable* source, INT32 format,
                                                     INT32 alpha, IInspectable** copy) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCopyFromBuffer(IInspectable* buffer, INT32 format,
                                                         INT32 width, INT32 height,
                                                         IInspectable** bitmap) = 0;
};

constexpr GUID kIidOcrEngineStatics = {
    0x5BFFA85A, 0x3384, 0x3540, {0x99, 0x40, 0x69, 0x91, 0x20, 0xD4, 0x28, 0xA8}};
constexpr GUID kIidLanguageFactory = {
    0x9B0252AC, 0x0C27, 0x44F8, {0xB7, 0x92, 0x97, 0x93, 0xFB, 0x66, 0xC6, 0x3E}};
constexpr GUID kIidCryptographicBufferStatics = {
    0x320B7E22, 0x3CB0, 0x4CDF, {0x86, 0x63, 0x1D, 0x28, 0x91, 0x00, 0x65, 0xEB}};
constexpr GUID kIidSoftwareBitmapStatics = {
    0xDF0385DB, 0x672F, 0x4A9D, {0x80, 0x6E, 0xC2, 0x44, 0x2F, 0x34, 0x3E, 0x86}};
constexpr GUID kIidAsyncInfo = {
    0x00000036, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

constexpr INT32 kPixelFormatBgra8 = 87;
constexpr INT32 kAsyncStarted = 0;
constexpr INT32 kAsyncCompleted = 1;
// A recognition of a whole screen takes well under a second; this only bounds a hung one.
constexpr DWORD kRecognizeLimitMs = 60000;

// Releases a runtime object at the end of a scope.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p_) p_->Release();
  }
  T** put() { return &p_; }
  void** put_void() { return reinterpret_cast<void**>(&p_); }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// combase.dll's runtime functions, looked up once.
struct Runtime {
  using GetFactory = HRESULT(WINAPI*)(HSTRING, REFIID, void**);
  using CreateString = HRESULT(WINAPI*)(LPCWSTR, UINT32, HSTRING*);
  using DeleteString = HRESULT(WINAPI*)(HSTRING);
  using RawBuffer = PCWSTR(WINAPI*)(HSTRING, UINT32*);
  using IncrementMta = HRESULT(WINAPI*)(void**);
  GetFactory get_factory = nullptr;
  CreateString create_string = nullptr;
  DeleteString delete_string = nullptr;
  RawBuffer raw_buffer = nullptr;
  IncrementMta increment_mta = nullptr;
  bool ready() const { return get_factory && create_string && delete_string && raw_buffer; }
};

template <class F>
F runtime_proc(HMODULE dll, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(dll, name)));
}

const Runtime& runtime() {
  static const Runtime rt = [] {
    Runtime r;
    HMODULE dll = ::LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!dll) return r;
    r.get_factory = runtime_proc<Runtime::GetFactory>(dll, "RoGetActivationFactory");
    r.create_string = runtime_proc<Runtime::CreateString>(dll, "WindowsCreateString");
    r.delete_string = runtime_proc<Runtime::DeleteString>(dll, "WindowsDeleteString");
    r.raw_buffer = runtime_proc<Runtime::RawBuffer>(dll, "WindowsGetStringRawBuffer");
    r.increment_mta = runtime_proc<Runtime::IncrementMta>(dll, "CoIncrementMTAUsage");
    return r;
  }();
  return rt;
}

// " (HRESULT 0x80040154)".
std::string hresult_code(HRESULT hr) {
  char code[32];
  std::snprintf(code, sizeof code, " (HRESULT 0x%08lX)", static_cast<unsigned long>(hr));
  return code;
}

// The system's text for the code, when it has one, and the code in hex.
std::string hresult_text(HRESULT hr) {
  std::string text = platform::win::error_text(static_cast<DWORD>(hr));
  if (auto at = text.rfind(" (os error "); at != std::string::npos) text.resize(at);
  return text + hresult_code(hr);
}

// Why a runtime class could not be had; a missing class is named (wine and stripped-down
// systems have no recognizer at all).
std::string class_error(const wchar_t* class_name, HRESULT hr) {
  if (hr == REGDB_E_CLASSNOTREG)
    return narrow(class_name) + " is not available on this system" + hresult_code(hr);
  return hresult_text(hr);
}

class HString {
 public:
  HString() = default;
  explicit HString(const std::wstring& text) {
    runtime().create_string(text.c_str(), static_cast<UINT32>(text.size()), &h_);
  }
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  ~HString() {
    if (h_) runtime().delete_string(h_);
  }
  HSTRING get() const { return h_; }
  HSTRING* put() { return &h_; }
  std::string utf8() const {
    UINT32 n = 0;
    PCWSTR p = h_ ? runtime().raw_buffer(h_, &n) : nullptr;
    return p ? narrow(std::wstring_view(p, n)) : std::string();
  }

 private:
  HSTRING h_ = nullptr;
};

// The activation factory of a runtime class; a thread outside any apartment joins the
// multithreaded one first.
HRESULT class_factory(const wchar_t* class_name, const GUID& iid, void** factory) {
  const Runtime& rt = runtime();
  if (!rt.ready()) return REGDB_E_CLASSNOTREG;
  HString name{std::wstring(class_name)};
  HRESULT hr = rt.get_factory(name.get(), iid, factory);
  if (hr == CO_E_NOTINITIALIZED && rt.increment_mta) {
    void* cookie = nullptr;
    if (SUCCEEDED(rt.increment_mta(&cookie))) hr = rt.get_factory(name.get(), iid, factory);
  }
  return hr;
}

// TryCreateFromLanguage for one language tag; the error of the attempt when it gives none.
HRESULT engine_for(IOcrEngineStaticsAbi* statics, ILanguageFactoryAbi* languages,
                   const wchar_t* tag, IOcrEngineAbi** engine) {
  Ref<IInspectable> language;
  HString text{std::wstring(tag)};
  HRESULT hr = languages->CreateLanguage(text.get(), language.put());
  if (FAILED(hr)) return hr;
  hr = statics->TryCreateFromLanguage(language.get(), engine);
  if (SUCCEEDED(hr) && !*engine) return E_FAIL;
  return hr;
}

uint32_t whole_pixels(float v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 4294967295.0f) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

// Blocks until the operation has ended; S_OK when it completed.
HRESULT wait_for(IAsyncOcrResultAbi* operation) {
  Ref<IAsyncInfoAbi> info;
  HRESULT hr = operation->QueryInterface(kIidAsyncInfo, info.put_void());
  if (FAILED(hr)) return hr;
  ULONGLONG deadline = ::GetTickCount64() + kRecognizeLimitMs;
  for (;;) {
    INT32 status = kAsyncStarted;
    hr = info->get_Status(&status);
    if (FAILED(hr)) return hr;
    if (status == kAsyncCompleted) return S_OK;
    if (status != kAsyncStarted) {
      HRESULT code = E_FAIL;
      info->get_ErrorCode(&code);
      return FAILED(code) ? code : E_FAIL;
    }
    if (::GetTickCount64() > deadline) {
      info->Cancel();
      return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    }
    ::Sleep(2);
  }
}

class WinRtOcr final : public OcrEngine {
 public:
  // The recognizer reads screen text at its own size, so `scale` (the enlargement tesseract
  // needs) is not applied.
  std::optional<OcrReading> recognize(const RgbImage& image, int, std::string& error,
                                      bool& unavailable) override {
    std::lock_guard lk(mu_);
    Ref<IOcrEngineAbi> engine;
    if (!make_engine(engine.put(), error)) {
      unavailable = true;
      return std::nullopt;
    }
    Ref<IInspectable> bitmap;
    if (HRESULT hr = software_bitmap(image, bitmap.put()); FAILED(hr)) {
      error = hresult_text(hr);
      return std::nullopt;
    }
    Ref<IAsyncOcrResultAbi> operation;
    Ref<IOcrResultAbi> result;
    HRESULT hr = engine->RecognizeAsync(bitmap.get(), operation.put());
    if (SUCCEEDED(hr)) hr = wait_for(operation.get());
    if (SUCCEEDED(hr)) hr = operation->GetResults(result.put());
    if (FAILED(hr) || !result) {
      error = hresult_text(FAILED(hr) ? hr : E_POINTER);
      return std::nullopt;
    }
    return read_result(result.get(), error);
  }

 private:
  // "zh-Hans" first, then "en-US"; the error is the second attempt's.
  static bool make_engine(IOcrEngineAbi** engine, std::string& error) {
    const wchar_t* kEngineClass = L"Windows.Media.Ocr.OcrEngine";
    const wchar_t* kLanguageClass = L"Windows.Globalization.Language";
    Ref<IOcrEngineStaticsAbi> statics;
    HRESULT hr = class_factory(kEngineClass, kIidOcrEngineStatics, statics.put_void());
    if (FAILED(hr)) {
      error = class_error(kEngineClass, hr);
      return false;
    }
    Ref<ILanguageFactoryAbi> languages;
    hr = class_factory(kLanguageClass, kIidLanguageFactory, languages.put_void());
    if (FAILED(hr)) {
      error = class_error(kLanguageClass, hr);
      return false;
    }
    if (SUCCEEDED(engine_for(statics.get(), languages.get(), L"zh-Hans", engine))) return true;
    if (*engine) (*engine)->Release();
    *engine = nullptr;
    hr = engine_for(statics.get(), languages.get(), L"en-US", engine);
    if (SUCCEEDED(hr)) return true;
    error = hresult_text(hr);
    return false;
  }

  static HRESULT software_bitmap(const RgbImage& image, IInspectable** bitmap) {
    std::string bgra(static_cast<size_t>(image.width) * image.height * 4, '\xFF');
    for (size_t i = 0, n = static_cast<size_t>(image.width) * image.height; i < n; ++i) {
      bgra[4 * i] = image.pixels[3 * i + 2];
      bgra[4 * i + 1] = image.pixels[3 * i + 1];
      bgra[4 * i + 2] = image.pixels[3 * i];
    }
    Ref<ICryptographicBufferStaticsAbi> buffers;
    HRESULT hr = class_factory(L"Windows.Security.Cryptography.CryptographicBuffer",
                               kIidCryptographicBufferStatics, buffers.put_void());
    if (FAILED(hr)) return hr;
    Ref<IInspectable> buffer;
    hr = buffers->CreateFromByteArray(static_cast<UINT32>(bgra.size()),
                                      reinterpret_cast<BYTE*>(bgra.data()), buffer.put());
    if (FAILED(hr)) return hr;
    Ref<ISoftwareBitmapStaticsAbi> bitmaps;
    hr = class_factory(L"Windows.Graphics.Imaging.SoftwareBitmap", kIidSoftwareBitmapStatics,
                       bitmaps.put_void());
    if (FAILED(hr)) return hr;
    return bitmaps->CreateCopyFromBuffer(buffer.get(), kPixelFormatBgra8,
                                         static_cast<INT32>(image.width),
                                         static_cast<INT32>(image.height), bitmap);
  }

  static std::optional<OcrReading> read_result(IOcrResultAbi* result, std::string& error) {
    OcrReading reading;
    HString text;
    HRESULT hr = result->get_Text(text.put());
    if (FAILED(hr)) return failed(error, hr);
    reading.text = text.utf8();
    Ref<IVectorViewAbi<IOcrLineAbi>> lines;
    UINT32 line_count = 0;
    hr = result->get_Lines(lines.put());
    if (SUCCEEDED(hr)) hr = lines->get_Size(&line_count);
    if (FAILED(hr)) return failed(error, hr);
    for (UINT32 i = 0; i < line_count; ++i) {
      Ref<IOcrLineAbi> line;
      Ref<IVectorViewAbi<IOcrWordAbi>> words;
      UINT32 word_count = 0;
      hr = lines->GetAt(i, line.put());
      if (SUCCEEDED(hr)) hr = line->get_Words(words.put());
      if (SUCCEEDED(hr)) hr = words->get_Size(&word_count);
      if (FAILED(hr)) return failed(error, hr);
      for (UINT32 j = 0; j < word_count; ++j) {
        Ref<IOcrWordAbi> word;
        WinRtRect box{};
        HString word_text;
        hr = words->GetAt(j, word.put());
        if (SUCCEEDED(hr)) hr = word->get_BoundingRect(&box);
        if (SUCCEEDED(hr)) hr = word->get_Text(word_text.put());
        if (FAILED(hr)) return failed(error, hr);
        reading.words.push_back({word_text.utf8(), whole_pixels(box.x), whole_pixels(box.y),
                                 whole_pixels(box.width), whole_pixels(box.height)});
      }
    }
    return reading;
  }

  static std::optional<OcrReading> failed(std::string& error, HRESULT hr) {
    error = hresult_text(hr);
    return std::nullopt;
  }

  std::mutex mu_;
};

}  // namespace

OcrEngine& winrt_ocr_engine() {
  static WinRtOcr* engine = new WinRtOcr;  // used until the program ends
  return *engine;
}

}  // namespace kavrin::desktop::win
