// Page operations over an open DevTools session: a synthetic mouse event, a script evaluated
// into readable text, and the five DevTools actions of the browser tool.
#pragma once

#include <string>

#include "base/error.h"
#include "base/json.h"
#include "desktop/cdp_connection.h"
#include "desktop/outcome.h"

namespace kavrin::desktop {

// Input.dispatchMouseEvent with the left button; failures are dropped.
void cdp_dispatch_mouse(CdpSession& session, const std::string& type, double x, double y);
// "\"abc\"", "undefined", an indented key-sorted value, or "JS error: …" with the thrown
// value's own description (a result, not an error); the command's failure is the error.
base::Result<std::string> cdp_evaluate_js(CdpSession& session, const std::string& expression);

// The value of an expression (returned by value); the thrown value's text as the error.
base::Result<base::Json> cdp_evaluate_value(CdpSession& session, const std::string& expression);

// A selector as a JSON string literal, ready to stand in a script.
std::string selector_literal(const std::string& selector);
// The page text cut at 30000 characters with the truncation note.
std::string cut_page_text(const std::string& text);
// "button \"Submit\"" style description of a DOM.describeNode node.
std::string describe_node(const base::Json& node);

// The DevTools actions: each checks its arguments, connects through `connect`, and works.
// `connect` gives the run's page session; while the page shows a JavaScript dialog, only
// cdp_type reaches it (and answers the dialog), every other action ends with dialog_text.
using CdpConnect = std::function<base::Result<CdpSession*>()>;
base::Result<Outcome> cdp_navigate(const base::Json& args, const CdpSettings& settings,
                                   const CdpConnect& connect);
base::Result<Outcome> cdp_click(const base::Json& args, const CdpConnect& connect);
base::Result<Outcome> cdp_read_page(const base::Json& args, const CdpConnect& connect);
base::Result<Outcome> cdp_evaluate(const base::Json& args, const CdpConnect& connect);
// The dialog the kept page shows, without connecting (empty: none known).
using OpenDialog = std::function<std::optional<PageDialog>()>;
base::Result<Outcome> cdp_type(const base::Json& args, const CdpConnect& connect,
                               const OpenDialog& open_dialog = {});

inline constexpr size_t kPageTextLimit = 30000;

}  // namespace kavrin::desktop
