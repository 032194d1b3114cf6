/*
 * Builds the JSON schema pieces of tool definitions: object wraps the results of prop and
 * enum_prop as named properties, and the two-list form of object adds a required array to the
 * plain form.
 */
#include "tools/schema_builder.h"

namespace kavrin::tools::schema {

base::Json prop(std::string_view type, std::string_view description) {
  base::Json j = base::Json::object();
  j["type"] = type;
  j["description"] = description;
  return j;
}

base::Json enum_prop(std::string_view description, std::initializer_list<std::string_view> values) {
  base::Json j = prop("string", description);
  base::Json e = base::Json::array();
  // Values keep their given order, and duplicates stay.
  for (auto v : values) e.push_back(v);
  j["enum"] = std::move(e);
  return j;
}

base::Json object(std::initializer_list<std::pair<std::string_view, base::Json>> properties) {
  base::Json props = base::Json::object();
  // Pairs are copied in order; a later pair with the same name replaces the earlier one.
  for (const auto& [k, v] : properties) props[std::string(k)] = v;
  base::Json j = base::Json::object();
  j["type"] = "object";
  j["properties"] = std::move(props);
  return j;
}

base::Json object(std::initializer_list<std::pair<std::string_view, base::Json>> properties,
                  std::initializer_list<std::string_view> required) {
  base::Json j = object(properties);
  base::Json r = base::Json::array();
  for (auto v : required) r.push_back(v);
  j["required"] = std::move(r);
  return j;
}

}  // namespace kavrin::tools::schema
