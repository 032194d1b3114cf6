/*
 * Checks one standard-input line against the pending confirmation: parse, then the type, then the
 * id, then allow. Every failed step returns false.
 */
#include "app/control_response.h"

#include "base/json.h"

namespace kavrin::app {

bool parse_control_response(std::string_view line, std::string_view pending_id) {
  base::Result<base::Json> parsed = base::parse_json(line);
  if (!parsed.ok()) return false;
  const base::Json& j = parsed.value();
  if (!j.is_object()) return false;
  auto type = j.find("type");
  if (type == j.end() || !type->is_string() || type->get<std::string>() != "control_response")
    return false;
  auto id = j.find("id");
  std::string id_text = id != j.end() && id->is_string() ? id->get<std::string>() : "";
  if (id_text != pending_id) return false;
  auto allow = j.find("allow");
  // An "allow" of "true" as a string, or 1, is a refusal.
  return allow != j.end() && allow->is_boolean() && allow->get<bool>();
}

}  // namespace kavrin::app
