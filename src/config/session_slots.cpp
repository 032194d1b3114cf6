/*
 * Keeps the status-line override and the user-added instructions in two GuardedSlots that are
 * built on first use. Setters replace the whole value, and getters return copies.
 */
#include "config/session_slots.h"

#include "config/guarded_slot.h"

namespace kavrin::config {
namespace {

GuardedSlot<std::string>& statusline_slot() {
  static GuardedSlot<std::string> slot;
  return slot;
}

// Made on first use, once, however many threads arrive together.
GuardedSlot<std::vector<std::string>>& instructions_slot() {
  static GuardedSlot<std::vector<std::string>> slot;
  return slot;
}

}  // namespace

void set_statusline_override(std::optional<std::string> command) {
  statusline_slot().store(std::move(command));
}

std::optional<std::string> effective_statusline(const std::optional<std::string>& workspace,
                                                const std::optional<std::string>& configured) {
  // The override wins even over a workspace command. A cleared or broken slot falls through to the
  // workspace value.
  if (auto v = statusline_slot().load()) return v;
  if (workspace) return workspace;
  return configured;
}

void set_user_added_instructions(std::vector<std::string> instructions) {
  instructions_slot().store(std::move(instructions));
}

std::vector<std::string> user_added_instructions() {
  // An unset slot and a broken slot both read as an empty list, so callers cannot tell them apart.
  return instructions_slot().load().value_or(std::vector<std::string>{});
}

}  // namespace kavrin::config
