// How often the browser tool's find_and_click and click_text hit a word of an ordinary page:
// a headed chromium on the private display shows paragraphs of 16 px text, some of them below
// the fold, then columns, and each action is asked for each of the page's marked words in turn. A
// hit is a click that reached the asked word (the page records which word each click landed on).
// The browser's window fills the screen, or with "launched" it is the one the tool starts itself,
// where and as large as the browser opens it.
//   bench_desktop_find_hits [ROUNDS] [launched]   (DISPLAY set; find_hits.sh puts up the display)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "desktop/access.h"
#include "desktop/browser_tool.h"
#include "support/headless_chromium.h"
#include "support/local_http_server.h"
#include "support/test_util.h"

namespace {

using kavrin::base::Json;

// Sixteen words that occur once each on a page. On the page of paragraphs four of them are
// below the first screen; the page of columns shows them all in three columns of other colours
// (dark, grey text, light grey), as sites lay out cards and side bars.
const char* const kWords[] = {"harbour",  "lantern",  "orchard", "granite", "meadow", "velvet",
                              "compass",  "thimble",  "saffron", "pebble",  "quarry", "juniper",
                              "marigold", "tapestry", "walnut",  "bramble"};

std::string page_html(bool columns) {
  std::string filler =
      "The small town kept its records in a long ledger by the door, and every visitor who "
      "passed through wrote a line about the weather and the road. ";
  std::string body, column[3];
  for (size_t i = 0; i < std::size(kWords); ++i) {
    body += "<p>" + filler + "Near the " + kWords[i] + " stood a bench. </p>";
    if (i == 11) body += "<div style='height:900px'></div>";
    column[i % 3] += "<p>Near the " + std::string(kWords[i]) + " stood a bench. </p>";
  }
  if (columns)
    body =
        "<div style='display: grid; grid-template-columns: 1fr 1fr 1fr'>"
        "<div style='background: #1e2a38; color: #e8e8e8; padding: 20px'>" +
        column[0] + "</div><div style='color: #666; padding: 20px'>" + column[1] +
        "</div><div style='background: #f3f4f6; color: #444; padding: 20px'>" + column[2] +
        "</div></div>";
  return "<!doctype html><title>Words</title><body style='font: 16px sans-serif; " +
         std::string(columns ? "margin: 0'>" : "margin: 40px; max-width: 900px'>") + body +
         "<script>window.hits = [];"
         "for (const p of document.querySelectorAll('p'))"
         "  p.innerHTML = p.textContent.split(' ').map(w => '<span>' + w + '</span>').join(' ');"
         "document.addEventListener('click', e => {"
         "  if (e.target.tagName === 'SPAN') hits.push(e.target.textContent); });"
         "</script>";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kavrin;
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  const bool launched = argc > 2 && std::string(argv[2]) == "launched";
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "DISPLAY is not set\n");
    return 1;
  }
  test::LocalHttpServer page([](const httplib::Request& req, httplib::Response& res) {
    res.set_content(page_html(req.path == "/columns"), "text/html");
  });
  desktop::BrowserDeps deps;
  deps.desktop = &desktop::module_desktop_access();
  // One run's DevTools side: find_and_click acts only in the page the run drives.
  deps.cdp_host = std::make_shared<desktop::CdpHost>();
  std::unique_ptr<test::Chromium> browser;
  test::TempDir profile;
  if (launched) {
    // Nothing listens on the port: the tool starts its own browser, which reaches nothing
    // beyond this machine.
    test::LocalHttpServer closed([](const httplib::Request&, httplib::Response&) {});
    deps.cdp.port = static_cast<uint16_t>(closed.port());
    deps.cdp.profile_dir = profile.path() / "profile";
    ::setenv("all_proxy", "http://127.0.0.1:9", 1);
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  } else {
    browser = std::make_unique<test::Chromium>(page.origin() + "/words", display);
    if (browser->port() <= 0 || !browser->wait_for_title("Words")) {
      std::fprintf(stderr, "no chromium: %s\n", browser->error().c_str());
      return 1;
    }
    deps.cdp.port = static_cast<uint16_t>(browser->port());
  }
  auto eval = [&](const std::string& js) {
    auto r = desktop::desktop_browser(deps, {{"action", "cdp_evaluate"}, {"js", js}});
    return r.ok() ? r->output : std::string();
  };
  if (launched) {
    auto r = desktop::desktop_browser(
        deps, {{"action", "cdp_navigate"}, {"url", page.origin() + "/words"}});
    if (!r.ok() || !r->success) {
      std::fprintf(stderr, "no page: %s\n",
                   r.ok() ? r->output.c_str() : r.error().full_text().c_str());
      return 1;
    }
  }
  for (const char* layout : {"words", "columns"}) {
    if (std::string(layout) == "columns") {
      auto r = desktop::desktop_browser(
          deps, {{"action", "cdp_navigate"}, {"url", page.origin() + "/columns"}});
      if (!r.ok() || !r->success) return 1;
    }
    // find_and_click wants the page to hold the keyboard, as after a click into it; a page the
    // browser tool loaded leaves it where it was (the address bar, in a window just opened).
    (void)desktop::desktop_browser(deps, {{"action", "click_text"}, {"text", "bench."}});
    for (const char* action : {"find_and_click", "click_text"}) {
      int found = 0, hit = 0, asked = 0;
      for (int round = 0; round < rounds; ++round) {
        for (const char* word : kWords) {
          // Every word starts from the top of the page with nothing selected.
          eval("window.scrollTo(0, 0); getSelection().removeAllRanges(); hits = []; 0");
          auto r = desktop::desktop_browser(deps, {{"action", action}, {"text", word}});
          if (r.ok() && !r->success && std::getenv("FIND_HITS_VERBOSE"))
            std::printf("  %s\n", r->output.substr(0, 300).c_str());
          ++asked;
          if (r.ok() && r->success) ++found;
          std::string clicked = eval("hits.join(',')");
          bool right = base::to_lower(clicked).find(word) != std::string::npos;
          hit += right;
          std::printf("%-8s %-15s %-10s %s%s\n", layout, action, word, right ? "hit" : "miss",
                      r.ok() ? "" : (" (" + r.error().full_text() + ")").c_str());
        }
      }
      std::printf("%s, %s: found %d of %d, clicked the asked word %d of %d\n", layout, action,
                  found, asked, hit, asked);
    }
  }
  return 0;
}
