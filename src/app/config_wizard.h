// The configuration wizard behind `config` on a terminal.
#pragma once

#include "base/error.h"
#include "config/config_record.h"

namespace kavrin::app {

// Asks for the model, the API base, the key (hidden) and the iteration cap, applies what
// changed through config_set and saves; nothing is saved when an answer or a value is refused.
base::Result<void> run_config_wizard(config::KavrinConfig& cfg);

}  // namespace kavrin::app
