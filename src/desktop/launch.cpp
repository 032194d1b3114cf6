#include "desktop/launch.h"

namespace kavrin::desktop {

std::string launch_arguments_text(const std::vector<std::string>& args) {
  std::string joined;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) joined += ' ';
    joined += args[i];
  }
  return joined;
}

std::string launched_text(const std::string& name, const std::vector<std::string>& args) {
  std::string text = "Launched " + name;
  std::string joined = launch_arguments_text(args);
  if (!joined.empty()) text += " with args: " + joined;
  return text;
}

Outcome launch_failure(const std::string& name, const std::string& reason) {
  return failure("Could not launch " + name + ": " + reason);
}

}  // namespace kavrin::desktop
