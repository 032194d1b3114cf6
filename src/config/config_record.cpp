/*
 * Builds the default records; every default value comes from the member initialisers in
 * config_record.h.
 */
#include "config/config_record.h"

namespace kavrin::config {

KavrinConfig default_config() {
  return KavrinConfig{};
}

LocalVisionConfig default_local_vision() {
  return LocalVisionConfig{};
}

}  // namespace kavrin::config
