// Definitions of the desktop and browser tools. Every text here is what the model is told;
// keep each byte.
#include "platform/build_target.h"
#include "tools/definitions.h"
#include "tools/schema_builder.h"

namespace kavrin::tools {

using schema::def;
using schema::enum_prop;
using schema::object;
using schema::prop;

namespace {

// Builds an array property whose items are strings; used for desktop_key's keys and
// desktop_app_launch's args.
base::Json string_array(std::string_view description) {
  base::Json j = prop("array", description);
  j["items"] = base::Json{{"type", "string"}};
  return j;
}
}  // namespace

// The only argument, ocr, is optional; the empty second list lets the model call the tool with no
// arguments at all.
ToolDefinition desktop_screenshot_tool_definition() {
  return def("desktop_screenshot",
             "Capture a screenshot of the entire desktop and save as a BMP file. Set ocr=true to "
             "extract readable text from the screenshot (useful for understanding "
             "browser/terminal content without seeing the image).",
             object({{"ocr", prop("boolean",
                                  "If true, run OCR to extract visible text from the screenshot")}},
                    {}));
}

ToolDefinition desktop_click_tool_definition() {
  // button is limited to three values and left out of the required list, which matches the
  // description's default of left.
  base::Json button = enum_prop("Mouse button, defaults to left", {"left", "right", "middle"});
  return def("desktop_click",
             "Move the mouse cursor to (x, y) screen coordinates and click. Coordinates are "
             "absolute pixels from the top-left of the primary monitor. Use after "
             "desktop_window_list to click on a specific window. Default button: left.",
             object({{"x", prop("integer", "X coordinate in screen pixels")},
                     {"y", prop("integer", "Y coordinate in screen pixels")},
                     {"button", std::move(button)}},
                    {"x", "y"}));
}

// text is the sole, required argument; the 500-character bound is advice in its description only,
// as nothing here sets a length limit in the schema.
ToolDefinition desktop_type_tool_definition() {
  return def("desktop_type",
             "Type a string of text by simulating keyboard input. The text is sent to whichever "
             "window currently has focus. Use desktop_window_list to find and focus the target "
             "window first, then use desktop_click to focus it before typing. Supports ASCII "
             "characters and common symbols.",
             object({{"text",
                      prop("string", "The text to type. Keep it reasonably short (< 500 chars).")}},
                    {"text"}));
}

// keys is an ordered string array; per the description, every element but the last is held as a
// modifier, and the last is pressed and released. The schema restricts neither the key names nor
// the array's length, so those rules live only in the text.
ToolDefinition desktop_key_tool_definition() {
  return def("desktop_key",
             "Send a keyboard shortcut (key combination with modifiers). Supports: ctrl, alt, "
             "shift, win as modifiers plus any named key (enter, tab, escape, space, backspace, "
             "delete, home, end, pageup, pagedown, left, up, right, down, f1-f12, a-z, 0-9). "
             "Examples: ['ctrl','l'] for Ctrl+L, ['alt','tab'] for Alt+Tab, "
             "['ctrl','shift','escape'] for Ctrl+Shift+Esc. Use after desktop_window_list to find "
             "and focus the target window.",
             object({{"keys", string_array("Ordered list of key names. All but the last are held "
                                           "as modifiers; the last key is pressed and released.")}},
                    {"keys"}));
}

// amount is a required integer whose sign picks direction; the ±20 bound appears in the
// description text only, with no minimum or maximum set in the schema.
ToolDefinition desktop_scroll_tool_definition() {
  return def("desktop_scroll",
             "Scroll the mouse wheel at the current cursor position. Use a positive amount to "
             "scroll down, negative to scroll up. Each unit is roughly one 'notch' of the wheel "
             "(one line). Useful for scrolling through long pages after taking a screenshot.",
             object({{"amount", prop("integer",
                                     "Number of scroll notches. Positive = down, negative = up. "
                                     "Max ±20.")}},
                    {"amount"}));
}

// Takes the same required x and y as desktop_click but has no button, since nothing is clicked.
ToolDefinition desktop_hover_tool_definition() {
  return def("desktop_hover",
             "Move the mouse cursor to (x, y) on screen WITHOUT clicking. Use this to reveal "
             "hover-triggered UI elements like tooltips, dropdown menus, or hidden buttons. After "
             "hovering, use desktop_screenshot with ocr=true to see what appeared. Combine with "
             "desktop_click afterwards to click revealed elements.",
             object({{"x", prop("integer", "X screen coordinate to move the mouse to")},
                     {"y", prop("integer", "Y screen coordinate to move the mouse to")}},
                    {"x", "y"}));
}

// Takes no arguments; it only returns window facts that desktop_click, desktop_type and
// desktop_window_action rely on.
ToolDefinition desktop_window_list_tool_definition() {
  return def("desktop_window_list",
             "List all visible top-level windows on the desktop. Returns window title, position "
             "(x, y), size (w, h), class name, and window ID. Use this to find target windows "
             "before clicking or typing into them, or to identify windows that need to be "
             "minimized/closed with desktop_window_action.",
             object({}, {}));
}

// Both title and action are required, and action is limited to five values. The description spells
// out the ambiguity rule: one match, or the exact full title, is acted on; several matches do
// nothing and are listed. Its example dialog button label is non-ASCII text and must be kept byte
// for byte.
ToolDefinition desktop_window_action_tool_definition() {
  return def(
      "desktop_window_action",
      "Perform an action on one window found by partial title match (case-insensitive): the "
      "single match, or the one whose whole title is given; when several windows match, "
      "nothing is done and the matches are listed so you can name one. Actions: 'minimize' "
      "(hide to taskbar), 'close' (verified; if a modal dialog like an unsaved-changes prompt "
      "blocks it, "
      "the tool reports the dialog title — you must then dismiss the dialog (screenshot + click "
      "or keyboard, e.g. choose 不保存) and retry close), 'restore' (bring back from minimized), "
      "'maximize' (full screen), 'focus' (bring to foreground). Use this to clear overlapping "
      "windows before taking screenshots, or to bring a target window to the front for "
      "interaction.",
      object({{"title", prop("string",
                             "Partial window title to match (case-insensitive); it must "
                             "name one window.")},
              {"action", enum_prop("Action to perform on the matched window",
                                   {"minimize", "close", "restore", "maximize", "focus"})}},
             {"title", "action"}));
}

ToolDefinition desktop_browser_tool_definition() {
  // Eighteen actions: thirteen keyboard/OCR ones and five prefixed cdp_. The description below
  // lists each under its group, with scroll_down and scroll_up sharing one line, so adding an
  // action means adding it in both places.
  base::Json action = enum_prop(
      "Browser action to perform",
      {"navigate", "click_text", "find_and_click", "new_tab", "close_tab", "refresh", "go_back",
       "go_forward", "scroll_down", "scroll_up", "read_page", "hover", "hover_text", "cdp_navigate",
       "cdp_click", "cdp_read_page", "cdp_evaluate", "cdp_type"});
  return def(
      "desktop_browser",
      "Control the active browser window with common actions. Use this instead of chaining "
      "desktop_key/desktop_type/desktop_click manually. Keyboard/OCR actions act on the "
      "browser window in front; those that press keys press none when another window, or an "
      "app or pop-up window without tabs, is in front. CDP actions drive Chrome/Chromium over the "
      "DevTools protocol: a browser "
      "of "
      "yours listening on port 9222 is used, else Kavrin starts its own for the run (closed at "
      "the end).\n"
      "\n"
      "Keyboard/OCR actions:\n"
      "- navigate: Go to a URL in the run's own page shown in front (loaded over CDP, then "
      "screenshot+OCR); elsewhere it refuses: use cdp_navigate\n"
      "- click_text: Find visible text on the page via OCR and click its center\n"
      "- find_and_click: Ctrl+F to search for text, then click the first match\n"
      "- new_tab: Open a new browser tab (Ctrl+T)\n"
      "- close_tab: Close the current tab (Ctrl+W)\n"
      "- refresh: Reload the page (F5)\n"
      "- go_back: Navigate back (Alt+Left)\n"
      "- go_forward: Navigate forward (Alt+Right)\n"
      "- scroll_down / scroll_up: Scroll the page (PageDown/PageUp)\n"
      "- read_page: Take a screenshot and run OCR to read page content\n"
      "- hover: Move mouse to (x,y) without clicking, then screenshot+OCR\n"
      "- hover_text: Find text via OCR, move mouse to it, screenshot\n"
      "\n"
      "CDP actions (Chrome DevTools Protocol — precise DOM-level ops):\n"
      "- cdp_navigate: Navigate via CDP Page.navigate (reliable on SPAs)\n"
      "- cdp_click: Click an element by CSS selector (e.g. 'button.ant-btn-primary'). Works on "
      "React/Angular/Vue SPAs where coordinate clicks fail.\n"
      "- cdp_read_page: Get full page text via document.body.innerText. More accurate than OCR "
      "for reading content.\n"
      "- cdp_evaluate: Execute arbitrary JavaScript in the page and return result.\n"
      "- cdp_type: Focus a text field (input, textarea or editable element) by selector and "
      "type text into it; nothing is typed into any other element.\n"
      "\n"
      "JavaScript dialogs (alert, confirm, prompt, beforeunload) block the page; an action that "
      "meets one reports it. Answer it with cdp_type and no selector: text \"\\n\" accepts "
      "(OK), \"\\u001b\" (Escape) dismisses (Cancel), and for a prompt the text before \"\\n\" "
      "is the answer. Each dialog needs its own answer, also when the next one looks the same.",
      object({{"action", std::move(action)},
              {"url", prop("string", "URL for 'navigate' or 'cdp_navigate' action")},
              {"text", prop("string",
                            "Text to find and click (for 'click_text', 'find_and_click', "
                            "'hover_text'), or text to type (for 'cdp_type')")},
              {"selector", prop("string",
                                "CSS selector for 'cdp_click' (e.g. 'button.submit', "
                                "'#login-btn') or 'cdp_type' (target input element)")},
              {"js", prop("string", "JavaScript expression to evaluate (for 'cdp_evaluate')")},
              {"x", prop("integer", "X coordinate for 'hover' action")},
              {"y", prop("integer", "Y coordinate for 'hover' action")}},
             {"action"}));
}

// Both branches produce the same name and argument shape (app required, args an optional string
// array); only the description and the example names differ.
ToolDefinition desktop_app_launch_tool_definition() {
  // The names are those the launcher of the build knows.
  if (platform::kWindowsBuild)
    return def(
        "desktop_app_launch",
        "Launch a Windows application by executable name or full path. Common names: "
        "excel, notepad, calc, mspaint, cmd. Pass optional command-line arguments via args.",
        object({{"app", prop("string", "Executable name (e.g. excel, notepad) or full path")},
                {"args", string_array("Optional command-line arguments to pass to the app")}},
               {"app"}));
  // The non-Windows text names four built-in app names and says any other name is looked up on
  // PATH.
  return def(
      "desktop_app_launch",
      "Launch a Linux desktop application by name or full path. Known names: browser, "
      "terminal, editor, files; any other name is a program looked up on PATH (e.g. firefox, "
      "gedit, libreoffice). Pass optional command-line arguments via args.",
      object({{"app",
               prop("string", "Application name (e.g. editor, terminal, firefox) or full path")},
              {"args", string_array("Optional command-line arguments to pass to the app")}},
             {"app"}));
}

}  // namespace kavrin::tools
