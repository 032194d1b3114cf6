// What loading a session gives its front end: the conversation and its manifest.
#pragma once

#include "context/conversation_context.h"
#include "session/manifest.h"

namespace kavrin::session {

struct LoadedSession {
  context::ConversationContext context;
  Manifest manifest;
};

}  // namespace kavrin::session
