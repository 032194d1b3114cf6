/*
 * Builds the result texts of a launch: the success line naming the program and its joined
 * arguments, and the failure outcome carrying its reason.
 */
#include "desktop/launch.h"

#include "base/text.h"

namespace kavrin::desktop {

std::string launched_text(const std::string& name, const std::vector<std::string>& args) {
  std::string text = "Launched " + name;
  std::string joined = base::join(args, " ");
  if (!joined.empty()) text += " with args: " + joined;
  return text;
}

Outcome launch_failure(const std::string& name, const std::string& reason) {
  return failure("Could not launch " + name + ": " + reason);
}

}  // namespace kavrin::desktop
