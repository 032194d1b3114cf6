// config.toml text to and from the configuration record.
//
// Reading uses toml++ and then maps the document onto the record by exact key names: unknown
// keys are skipped, values are never converted between kinds, and every error carries line
// and column, the quoted line and the reason ("missing field `id`", "invalid type: ...").
// Writing is our own: the file is rebuilt from the record in field order (root keys first,
// then arrays of tables, then [local_vision]); arrays of two or more values take one line each.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config_record.h"

namespace kavrin::config {

base::Result<KavrinConfig> deserialize_config_toml(std::string_view text);

// Fails when an integer is beyond the TOML range or a text is not valid UTF-8.
base::Result<std::string> serialize_config(const KavrinConfig& config);

}  // namespace kavrin::config
