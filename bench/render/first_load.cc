// Prints, in milliseconds, how long the first and the second styled render of a document with
// one Python block take in a fresh process (the first loads the highlight module and its sets).
#include <chrono>
#include <cstdio>

#include "render/markdown_document.h"

int main() {
  using Clock = std::chrono::steady_clock;
  kavrin::render::RenderOptions options;
  options.styled = true;
  const char* doc = "Text.\n\n```python\ndef f(x):\n    return x + 1\n```\n";
  auto t0 = Clock::now();
  auto first = kavrin::render::render_markdown_to_string(doc, options);
  auto t1 = Clock::now();
  auto second = kavrin::render::render_markdown_to_string(doc, options);
  auto t2 = Clock::now();
  if (!first.ok() || !second.ok() || first->find("\x1b[38;2;") == std::string::npos) {
    std::fprintf(stderr, "highlighting did not happen\n");
    return 1;
  }
  std::printf("first %.2f ms, second %.3f ms\n",
              std::chrono::duration<double, std::milli>(t1 - t0).count(),
              std::chrono::duration<double, std::milli>(t2 - t1).count());
  return 0;
}
