#include "desktop/cdp_page.h"

#include <cmath>
#include <thread>

#include "base/utf8.h"
#include "desktop/address.h"

namespace kavrin::desktop {

namespace {

using Clock = std::chrono::steady_clock;
// How long a round trip through the page may take to tell what came of an action (a dialog
// after the last one's answer, a crash after an aborted navigation).
constexpr std::chrono::milliseconds kPageSettleLimit{3000};

const base::Json* at(const base::Json& j, const char* pointer) {
  const base::Json::json_pointer p(pointer);
  return j.contains(p) ? &j.at(p) : nullptr;
}

std::optional<int64_t> int_at(const base::Json& j, const char* pointer) {
  const base::Json* v = at(j, pointer);
  if (!v || !v->is_number_integer()) return std::nullopt;
  return v->get<int64_t>();
}

std::string string_at(const base::Json& j, const char* pointer, std::string fallback) {
  const base::Json* v = at(j, pointer);
  return v && v->is_string() ? v->get<std::string>() : std::move(fallback);
}

base::Json evaluate_params(const std::string& expression) {
  return {{"expression", expression}, {"returnByValue", true}};
}

std::string whole(double v) {
  double r = std::nearbyint(v);
  if (!std::isfinite(r)) return "0";
  return std::to_string(static_cast<long long>(r));
}

std::string elapsed_ms(Clock::time_point start) {
  return whole(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
}

double number_or_zero(const base::Json& v) {
  return v.is_number() ? v.get<double>() : 0.0;
}

// The visible page's width and height in the coordinates of the box model and mouse events.
std::optional<std::pair<double, double>> viewport_size(CdpSession& session) {
  auto metrics = session.send("Page.getLayoutMetrics", base::Json::object());
  if (!metrics.ok()) return std::nullopt;
  for (const char* view : {"/result/cssLayoutViewport", "/result/layoutViewport"}) {
    const base::Json* v = at(*metrics, view);
    if (!v || !v->is_object()) continue;
    const base::Json* w = at(*v, "/clientWidth");
    const base::Json* h = at(*v, "/clientHeight");
    if (w && h && w->is_number() && h->is_number())
      return std::make_pair(w->get<double>(), h->get<double>());
  }
  return std::nullopt;
}

// "Uncaught Error: boom\n    at …": the details' text with what was thrown, described as the
// page's console would (an Error's message and stack), or as its value.
std::string exception_text(const base::Json& details) {
  std::string text = string_at(details, "/text", "unknown error");
  const base::Json* thrown = at(details, "/exception");
  if (!thrown || !thrown->is_object()) return text;
  if (const base::Json* d = at(*thrown, "/description"); d && d->is_string())
    return text + " " + d->get<std::string>();
  if (const base::Json* v = at(*thrown, "/value")) return text + " " + base::dump_json(*v);
  return text;
}

// What a click would hit at (x, y) when it is not the element or inside it: "<div id=…>";
// empty when it is the element, or when the page cannot tell.
std::string covering_element(CdpSession& session, int64_t node_id, double x, double y) {
  auto resolved = session.send("DOM.resolveNode", {{"nodeId", node_id}});
  if (!resolved.ok()) return {};
  std::string object_id = string_at(*resolved, "/result/object/objectId", "");
  if (object_id.empty()) return {};
  const char* probe =
      "function(x, y) { var t = document.elementFromPoint(x, y);"
      " if (!t || t === this || this.contains(t)) return '';"
      " var d = '<' + t.tagName.toLowerCase();"
      " if (t.id) d += ' id=\"' + t.id + '\"';"
      " if (typeof t.className === 'string' && t.className) d += ' class=\"' + t.className + '\"';"
      " return d + '>'; }";
  auto hit = session.send("Runtime.callFunctionOn",
                          {{"objectId", object_id},
                           {"functionDeclaration", probe},
                           {"arguments", base::Json::array({{{"value", x}}, {{"value", y}}})},
                           {"returnByValue", true}});
  (void)session.send("Runtime.releaseObject", {{"objectId", object_id}});
  if (!hit.ok()) return {};
  return std::string(base::take_chars(string_at(*hit, "/result/result/value", ""), 200));
}

// The page's own click() on the first element the selector matches.
base::Result<void> script_click(CdpSession& session, const std::string& selector) {
  std::string script = "(function(){ var el=document.querySelector(" + selector_literal(selector) +
                       "); if(el){ el.click(); return 'clicked '+el.tagName; } return 'not "
                       "found'; })()";
  KV_TRY(cdp_evaluate_js(session, script));
  return base::ok();
}

// Brings a crashed page back (a blank page in a new renderer) and enables its events again,
// before a navigation that then goes as on any page.
base::Result<void> revive_page(CdpSession& session, const std::string& failed) {
  auto blank = session.send("Page.navigate", {{"url", "about:blank"}});
  if (!blank.ok()) return base::Error(failed + blank.error().message());
  if (session.crashed()) return base::Error(failed + kPageCrashedText);
  auto enabled = enable_page_domains(session);
  if (!enabled.ok()) return base::Error(failed + enabled.error().message());
  return base::ok();
}

// The outcome of an action after which the page shows a dialog: the action's own text, then
// the dialog's.
Outcome with_dialog(std::string done, const PageDialog& dialog) {
  return success(std::move(done) + ". " + dialog_text(dialog));
}

bool ends_in_enter(const std::string& text) {
  return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

// "JavaScript alert dialog \"…\"".
std::string dialog_kind(const PageDialog& dialog) {
  return "JavaScript " + dialog.type + " dialog " +
         base::dump_json(base::Json(std::string(base::take_chars(dialog.message, 200))));
}

// cdp_type's text for an open dialog that neither accepts nor dismisses it.
base::Error not_an_answer(const PageDialog& dialog) {
  return base::Error("The page shows a " + dialog_kind(dialog) +
                     ": cdp_type's text must end with \"\\n\" to accept it" +
                     (dialog.type == "prompt" ? " (the answer before it)" : "") +
                     " or be \"\\u001b\" (Escape) to dismiss it; no selector is needed");
}

// cdp_type while a dialog is open: Enter accepts it (a prompt's answer is the text before),
// Escape dismisses it.
base::Result<Outcome> answer_dialog(CdpSession& session, const std::string& text) {
  PageDialog dialog = *session.dialog();
  std::string kind = dialog_kind(dialog);
  base::Json params;
  std::string done;
  if (text == "\x1b") {
    params = {{"accept", false}};
    done = "Dismissed the " + kind;
  } else if (ends_in_enter(text)) {
    std::string answer = text.substr(0, text.size() - 1);
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    params = {{"accept", true}};
    done = "Accepted the " + kind;
    if (dialog.type == "prompt") {
      params["promptText"] = answer;
      done += " with the answer " + base::dump_json(base::Json(answer));
    }
  } else {
    return not_an_answer(dialog);
  }
  session.forget_dialog();
  auto answered = session.send("Page.handleJavaScriptDialog", params);
  // The page's script goes on, and may open its next dialog: a round trip through the page
  // tells (it answers once the script has ended, or reports the dialog).
  if (answered.ok() && !session.dialog())
    (void)session.send_to_page("Runtime.evaluate", evaluate_params("0"), kPageSettleLimit);
  if (session.dialog()) return with_dialog(done, *session.dialog());
  if (!answered.ok()) {
    if (answered.error().message().find("No dialog is showing") != std::string::npos)
      return base::Error("The " + kind + " is no longer open; nothing was answered");
    return std::move(answered).error();
  }
  return success(done);
}

// Gives the focus to the first element the selector matches, its text selected so that the
// typing replaces it; an error, and nothing typed, unless that element is a text field that
// took the focus: keys sent otherwise land wherever the focus happens to be.
base::Result<void> focus_text_field(CdpSession& session, const std::string& selector) {
  std::string script =
      "(function(){ var el=document.querySelector(" + selector_literal(selector) +
      "); if(!el) return {state:'missing'};"
      " var tag='<'+el.tagName.toLowerCase()+(el.type?' type='+el.type:'')+'>';"
      " var keyless=['button','checkbox','color','file','hidden','image','radio','range','reset',"
      "'submit'];"
      " var field=el.isContentEditable || el.tagName==='TEXTAREA' ||"
      " (el.tagName==='INPUT' && keyless.indexOf(el.type)<0);"
      " if(!field) return {state:'not a field', tag:tag};"
      " if(el.readOnly) return {state:'read-only', tag:tag};"
      " el.focus(); if(document.activeElement!==el) return {state:'unfocused', tag:tag};"
      " if(el.isContentEditable){ var r=document.createRange(); r.selectNodeContents(el);"
      " var s=getSelection(); s.removeAllRanges(); s.addRange(r); }"
      " else { try { el.select(); } catch(e) {} }"
      " return {state:'focused', tag:tag}; })()";
  base::Json reply = KV_TRY(session.send("Runtime.evaluate", evaluate_params(script)));
  const std::string nothing = "; nothing was typed";
  if (const base::Json* details = at(reply, "/result/exceptionDetails"))
    return base::Error("Could not focus " + selector + ": " + exception_text(*details) + nothing);
  std::string state = string_at(reply, "/result/result/value/state", "");
  std::string tag = string_at(reply, "/result/result/value/tag", "");
  std::string named = tag + " matching \"" + selector + "\"";
  if (state == "focused") return base::ok();
  if (state == "missing") return base::Error("No element matching selector: " + selector);
  if (state == "not a field")
    return base::Error(
        named + " is not a text field (an input, a textarea or an editable element)" + nothing);
  if (state == "read-only") return base::Error(named + " is read-only" + nothing);
  if (state == "unfocused")
    return base::Error(named + " did not take the focus (disabled, hidden or inert)" + nothing);
  return base::Error("Could not focus " + selector + ": the page gave no answer" + nothing);
}

// An editable element keeps a typed space as U+00A0 where a plain one would be lost (leading,
// trailing, doubled): the text with those taken as the spaces they were typed as.
std::string nbsp_as_space(std::string text) {
  for (size_t i = text.find("\u00a0"); i != std::string::npos; i = text.find("\u00a0", i))
    text.replace(i, 2, " ");
  return text;
}

// Where the typed text went: nullopt when the element the selector names holds the focus and
// its text holds `typed`; else what the model is told (where the focus is, what each holds).
// A page can move the focus on a key (auto-advancing code boxes, a field that hands on focus).
base::Result<std::optional<std::string>> typed_text_elsewhere(CdpSession& session,
                                                              const std::string& selector,
                                                              const std::string& typed) {
  std::string script =
      "(function(){ var el=document.querySelector(" + selector_literal(selector) +
      ");"
      " function text(e){ if(!e) return ''; var v=e.isContentEditable ? e.innerText : e.value;"
      " return v==null ? '' : String(v); }"
      " function name(e){ if(!e || e===document.body || e===document.documentElement)"
      " return 'the page itself (no field)';"
      " return '<'+e.tagName.toLowerCase()+(e.type?' type='+e.type:'')+(e.id?' id='+e.id:'')+"
      "(e.name?' name='+e.name:'')+'>'; }"
      " var a=document.activeElement;"
      " while(a && a.shadowRoot && a.shadowRoot.activeElement) a=a.shadowRoot.activeElement;"
      " return {gone:!el, here:!!el && a===el, text:text(el), where:name(a), there:text(a)}; })()";
  base::Json v = KV_TRY(cdp_evaluate_value(session, script));
  if (!v.is_object()) return std::optional<std::string>("the page gave no answer about its focus");
  auto str = [&](const char* k) {
    return v.contains(k) && v[k].is_string() ? v[k].get<std::string>() : std::string();
  };
  auto shown = [](const std::string& t) {
    return base::dump_json(base::Json(std::string(base::take_chars(t, 200))));
  };
  if (v.value("gone", false))
    return std::optional<std::string>("no element matches \"" + selector +
                                      "\" any more; the focus is on " + str("where"));
  std::string held = str("text");
  if (v.value("here", false)) {
    if (nbsp_as_space(held).find(nbsp_as_space(typed)) != std::string::npos)
      return std::optional<std::string>();
    return std::optional<std::string>("\"" + selector + "\" holds the focus but its text is " +
                                      shown(held));
  }
  std::string where = str("where");
  std::string text = "the focus moved to " + where;
  if (where.starts_with("<")) text += ", which holds " + shown(str("there"));
  return std::optional<std::string>(text + "; \"" + selector + "\" holds " + shown(held));
}

}  // namespace

void cdp_dispatch_mouse(CdpSession& session, const std::string& type, double x, double y) {
  // A non-finite coordinate is written as null.
  (void)session.send("Input.dispatchMouseEvent",
                     {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}});
}

base::Result<std::string> cdp_evaluate_js(CdpSession& session, const std::string& expression) {
  base::Json reply = KV_TRY(session.send("Runtime.evaluate", evaluate_params(expression)));
  if (const base::Json* details = at(reply, "/result/exceptionDetails"))
    return "JS error: " + exception_text(*details);
  if (const base::Json* value = at(reply, "/result/result/value"))
    return base::dump_json_pretty(*value);
  return std::string("undefined");
}

base::Result<base::Json> cdp_evaluate_value(CdpSession& session, const std::string& expression) {
  base::Json reply = KV_TRY(session.send("Runtime.evaluate", evaluate_params(expression)));
  if (const base::Json* details = at(reply, "/result/exceptionDetails"))
    return base::Error("JS error: " + exception_text(*details));
  if (const base::Json* value = at(reply, "/result/result/value")) return *value;
  return base::Json();
}

std::string selector_literal(const std::string& selector) {
  std::string lit = base::dump_json(base::Json(selector));
  // Older script engines end a string literal at these two line separators.
  for (const char* sep : {"\u2028", "\u2029"}) {
    for (size_t i = lit.find(sep); i != std::string::npos; i = lit.find(sep, i))
      lit.replace(i, 3, std::string(sep) == "\u2028" ? "\\u2028" : "\\u2029");
  }
  return lit;
}

std::string cut_page_text(const std::string& text) {
  size_t total = base::char_count(text);
  if (total <= kPageTextLimit) return text;
  return std::string(base::take_chars(text, kPageTextLimit)) + "... [truncated at " +
         std::to_string(kPageTextLimit) + " chars, total " + std::to_string(total) + "]";
}

std::string describe_node(const base::Json& node) {
  std::string tag = "?";
  if (node.is_object() && node.contains("nodeName") && node["nodeName"].is_string())
    tag = base::to_lower(node["nodeName"].get_ref<const std::string&>());
  std::string text;
  if (node.is_object() && node.contains("children") && node["children"].is_array()) {
    for (const auto& child : node["children"]) {
      if (!child.is_object() || !child.contains("nodeType") || child["nodeType"] != 3) continue;
      if (child.contains("nodeValue") && child["nodeValue"].is_string())
        text = std::string(base::take_chars(child["nodeValue"].get_ref<const std::string&>(), 60));
      break;
    }
  }
  std::string out = "<" + tag + ">";
  if (!text.empty()) out += " \"" + text + "\"";
  return out;
}

base::Result<Outcome> cdp_navigate(const base::Json& args, const CdpSettings& settings,
                                   const CdpConnect& connect) {
  const std::string* given = base::string_arg(args, "url");
  if (!given) return base::Error("Missing 'url' for cdp_navigate");
  const std::string address = address_with_scheme(*given);
  const std::string* url = &address;
  auto session = KV_TRY(connect());
  const std::string failed = "Navigation to " + *url + " failed: ";
  if (session->crashed()) KV_TRY_VOID(revive_page(*session, failed));
  // A load event of the page being left must not end the wait for the new one's load.
  session->forget_load();
  auto reply = session->send("Page.navigate", {{"url", *url}});
  // The page being left may ask before it goes (beforeunload).
  if (!reply.ok() && session->dialog()) return std::move(reply).error();
  if (!reply.ok()) return base::Error(failed + reply.error().message());
  // The page crashed on the way (chrome://crash, out of memory).
  if (session->crashed()) return base::Error(failed + kPageCrashedText);
  // The browser could not reach the page (refused, unknown host, blocked): its own words. A
  // page that crashed on the way (chrome://crash) reports an abort first: a round trip through
  // the page tells which.
  if (std::string error = string_at(*reply, "/result/errorText", ""); !error.empty()) {
    (void)session->send_to_page("Runtime.evaluate", evaluate_params("0"), kPageSettleLimit);
    return base::Error(failed + (session->crashed() ? std::string(kPageCrashedText) : error));
  }
  std::this_thread::sleep_for(settings.navigate_settle);
  // A navigation within the document (a new fragment) has no loader and no load event.
  const base::Json* loader = at(*reply, "/result/loaderId");
  const bool loads = loader && loader->is_string();
  CdpSession::LoadWait waited = CdpSession::LoadWait::TimedOut;
  if (loads) waited = session->wait_load_event(settings.navigate_load_limit);
  if (waited == CdpSession::LoadWait::Lost || session->lost())
    return base::Error(failed + session->lost().value_or("the connection ended"));
  if (waited == CdpSession::LoadWait::Crashed || session->crashed())
    return base::Error(failed + kPageCrashedText);
  if (session->dialog()) return with_dialog("Navigated to " + *url, *session->dialog());
  auto t = session->send("Runtime.evaluate", evaluate_params("document.title"));
  if (!t.ok()) {
    if (session->dialog()) return with_dialog("Navigated to " + *url, *session->dialog());
    if (session->lost()) return base::Error(failed + *session->lost());
    // Neither the load nor the title: nothing says the page is there.
    if (waited != CdpSession::LoadWait::Loaded) return base::Error(failed + t.error().message());
  }
  std::string title = t.ok() ? string_at(*t, "/result/result/value", "") : std::string();
  std::string done = "Navigated to " + *url + " — title: \"" + title + "\"";
  if (loads && waited != CdpSession::LoadWait::Loaded)
    done += " (still loading: the page's load event had not come after " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                               settings.navigate_settle + settings.navigate_load_limit)
                               .count()) +
            " s)";
  return success(std::move(done));
}

base::Result<Outcome> cdp_click(const base::Json& args, const CdpConnect& connect) {
  const std::string* selector = base::string_arg(args, "selector");
  if (!selector) return base::Error("Missing 'selector' for cdp_click");
  auto session = KV_TRY(connect());
  auto start = Clock::now();
  base::Json doc = KV_TRY(session->send("DOM.getDocument", {{"depth", 0}}));
  auto root = int_at(doc, "/result/root/nodeId");
  if (!root) return base::Error("No root nodeId");
  base::Json found =
      KV_TRY(session->send("DOM.querySelector", {{"nodeId", *root}, {"selector", *selector}}));
  auto node_id = int_at(found, "/result/nodeId");
  if (!node_id || *node_id == 0) return base::Error("No element matching selector: " + *selector);
  base::Json described =
      KV_TRY(session->send("DOM.describeNode", {{"nodeId", *node_id}, {"depth", 1}}));
  const base::Json* node = at(described, "/result/node");
  if (!node) return base::Error("No node info");
  std::string description = describe_node(*node);

  // The box is read where the element is shown: one far down the page is brought into view
  // first. A failure leaves the box model to decide (an element without layout has none).
  (void)session->send("DOM.scrollIntoViewIfNeeded", {{"nodeId", *node_id}});
  auto box = session->send("DOM.getBoxModel", {{"nodeId", *node_id}});
  const base::Json* content = box.ok() ? at(*box, "/result/model/content") : nullptr;
  if (box.ok() && (!content || !content->is_array()))
    return base::Error("No box model — element may be invisible");
  // No box model, or a quad without its eight numbers: the page clicks the element itself.
  if (!box.ok() && (session->dialog() || session->lost())) return std::move(box).error();
  // The page's own click(): a dialog it opens ends the script's wait, and is what came of the
  // click, said as after a click of the mouse.
  auto script_clicked = [&](const std::string& why) -> base::Result<Outcome> {
    auto clicked = script_click(*session, *selector);
    std::string done = "Clicked <" + description + "> via JS click() (" + why + "), selector=\"" +
                       *selector + "\" (" + elapsed_ms(start) + "ms)";
    if (session->dialog()) return with_dialog(std::move(done), *session->dialog());
    KV_TRY_VOID(std::move(clicked));
    return success(std::move(done));
  };
  if (!box.ok() || content->size() < 8) return script_clicked("box-model unavailable");
  const base::Json& q = *content;
  double x =
      (number_or_zero(q[0]) + number_or_zero(q[2]) + number_or_zero(q[4]) + number_or_zero(q[6])) *
      0.25;
  double y =
      (number_or_zero(q[1]) + number_or_zero(q[3]) + number_or_zero(q[5]) + number_or_zero(q[7])) *
      0.25;
  // An element without area (0×0) has no point a mouse could press: the page clicks it.
  // The quad's lowest and highest x (first 0) or y (first 1).
  auto range = [&](size_t first) {
    double lo = number_or_zero(q[first]), hi = lo;
    for (size_t i = first; i < 8; i += 2) {
      lo = std::min(lo, number_or_zero(q[i]));
      hi = std::max(hi, number_or_zero(q[i]));
    }
    return std::make_pair(lo, hi);
  };
  auto extent = [&](size_t first) { return range(first).second - range(first).first; };
  if (extent(0) < 1 || extent(1) < 1)
    return script_clicked("the element has no area: " + whole(extent(0)) + "x" + whole(extent(1)));
  if (auto view = viewport_size(*session);
      view && (x < 0 || y < 0 || x >= view->first || y >= view->second)) {
    // An element larger than the window (a tall block, a big canvas) is pressed in the middle
    // of the part that shows.
    auto span = [&](size_t first, double limit) {
      auto [lo, hi] = range(first);
      return std::make_pair(std::max(lo, 0.0), std::min(hi, limit));
    };
    auto [left, right] = span(0, view->first);
    auto [top, bottom] = span(1, view->second);
    if (right - left < 1 || bottom - top < 1)
      return base::Error("Element <" + description + "> is outside the visible page at (" +
                         whole(x) + ", " + whole(y) + "), viewport " + whole(view->first) + "x" +
                         whole(view->second) + "; nothing was clicked");
    x = (left + right) / 2;
    y = (top + bottom) / 2;
  }
  // The mouse presses whatever is on top at that point: another element there (an overlay, a
  // banner) would get the click instead.
  if (std::string cover = covering_element(*session, *node_id, x, y); !cover.empty())
    return base::Error("Element <" + description + "> is covered at (" + whole(x) + ", " +
                       whole(y) + ") by " + cover +
                       ", which would get the click; nothing was clicked");
  if (session->dialog() || session->lost())
    return base::Error(session->dialog() ? dialog_text(*session->dialog()) : *session->lost());
  cdp_dispatch_mouse(*session, "mousePressed", x, y);
  cdp_dispatch_mouse(*session, "mouseReleased", x, y);
  std::string done = "Clicked <" + description + "> at (" + whole(x) + ", " + whole(y) +
                     ") via box-model, selector=\"" + *selector + "\" (" + elapsed_ms(start) +
                     "ms)";
  // What the click started: a dialog ends the press's wait at once.
  if (session->dialog()) return with_dialog(std::move(done), *session->dialog());
  if (session->lost()) return base::Error(*session->lost());
  return success(std::move(done));
}

base::Result<Outcome> cdp_read_page(const base::Json&, const CdpConnect& connect) {
  auto session = KV_TRY(connect());
  base::Json reply = KV_TRY(session->send(
      "Runtime.evaluate", evaluate_params("document.body ? document.body.innerText : ''")));
  std::string text = string_at(reply, "/result/result/value", "(empty)");
  return success("--- Page DOM Text ---\n" + cut_page_text(text));
}

base::Result<Outcome> cdp_evaluate(const base::Json& args, const CdpConnect& connect) {
  const std::string* js = base::string_arg(args, "js");
  if (!js) return base::Error("Missing 'js' for cdp_evaluate");
  auto session = KV_TRY(connect());
  return success(KV_TRY(cdp_evaluate_js(*session, *js)));
}

base::Result<Outcome> cdp_type(const base::Json& args, const CdpConnect& connect,
                               const OpenDialog& open_dialog) {
  const std::string* selector = base::string_arg(args, "selector");
  const std::string* text = base::string_arg(args, "text");
  // The answer to a dialog needs no selector: Enter or Escape.
  const bool answer_form = text && (*text == "\x1b" || ends_in_enter(*text));
  if (!selector && !answer_form) {
    // Text meant for the open dialog, in a form that does not answer it.
    if (text && open_dialog)
      if (auto dialog = open_dialog()) return not_an_answer(*dialog);
    return base::Error("Missing 'selector' for cdp_type");
  }
  if (!text) return base::Error("Missing 'text' for cdp_type");
  auto session = KV_TRY(connect());
  if (session->dialog()) return answer_dialog(*session, *text);
  if (!selector) return base::Error("Missing 'selector' for cdp_type");
  KV_TRY_VOID(focus_text_field(*session, *selector));
  auto key_pair = [&](base::Json down, const std::string& key) -> base::Result<void> {
    down["type"] = "keyDown";
    down["key"] = key;
    KV_TRY_VOID(session->send("Input.dispatchKeyEvent", down));
    base::Json up = {{"type", "keyUp"}, {"key", key}};
    if (down.contains("windowsVirtualKeyCode"))
      up["windowsVirtualKeyCode"] = down["windowsVirtualKeyCode"];
    KV_TRY_VOID(session->send("Input.dispatchKeyEvent", up));
    return base::ok();
  };
  // A key the page answers with a dialog is the last it reads: nothing is typed after it.
  std::string typed;
  size_t count = 0;
  const size_t total = base::char_count(*text);
  base::Result<void> sent = base::ok();
  // The characters go to whatever holds the focus: before the first Tab or Enter (which move on
  // or submit) and after the last key, the field named must hold the focus and the text.
  bool looked = false;
  std::optional<std::string> elsewhere;
  auto look = [&]() -> base::Result<void> {
    looked = true;
    if (typed.empty()) return base::ok();
    elsewhere = KV_TRY(typed_text_elsewhere(*session, *selector, typed));
    return base::ok();
  };
  for (size_t i = 0; i < text->size() && !session->dialog();) {
    size_t from = i;
    char32_t cp = base::next_code_point(*text, i);
    if (!looked && (cp == U'\t' || cp == U'\n' || cp == U'\r')) {
      auto seen = look();
      if (!seen.ok() && session->dialog()) break;
      KV_TRY_VOID(std::move(seen));
      if (elsewhere) break;
    }
    if (cp == U'\t') {
      sent = key_pair(base::Json::object(), "Tab");
    } else if (cp == U'\n' || cp == U'\r') {
      // The key code and "\r" make it a real Enter: a form submits, a text area breaks.
      sent = key_pair({{"text", "\r"}, {"windowsVirtualKeyCode", 13}}, "Enter");
    } else {
      std::string ch = text->substr(from, i - from);
      sent = key_pair({{"text", ch}}, ch);
    }
    if (!sent.ok() && !session->dialog()) break;
    typed.append(*text, from, i - from);
    ++count;
  }
  // A dialog the last key opened shows once the page has handled that key: a round trip
  // through the page tells.
  if (sent.ok() && !session->dialog())
    (void)session->send_to_page("Runtime.evaluate", evaluate_params("0"), kPageSettleLimit);
  if (sent.ok() && !looked && !session->dialog()) {
    auto seen = look();
    if (!seen.ok() && !session->dialog()) return std::move(seen).error();
  }
  std::string done = "Typed \"" + typed + "\"";
  if (count < total)
    done += " (" + std::to_string(count) + " of " + std::to_string(total) + " characters)";
  if (elsewhere)
    return failure(done + ", but not into \"" + *selector + "\": " + *elsewhere +
                   (count < total ? "; no more keys were sent" : ""));
  done += " into \"" + *selector + "\"";
  if (session->dialog()) {
    if (count < total) done += "; a dialog the page opened stopped the typing there";
    return with_dialog(std::move(done), *session->dialog());
  }
  if (!sent.ok()) return base::Error(done + "; then typing failed: " + sent.error().message());
  return success(std::move(done));
}

}  // namespace kavrin::desktop
