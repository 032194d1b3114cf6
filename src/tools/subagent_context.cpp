/*
 * Implements the locked accessors of the per-session sub-agent context. The API key, the event
 * sender and the parent each have their own mutex; readers get copies taken under it, and the
 * setters swap in new values under it, so a reader never sees a value while it is being replaced.
 */
#include "tools/subagent_context.h"

namespace kavrin::tools {

std::string SubagentContext::api_key_copy() const {
  std::lock_guard lk(api_key_mu_);
  return api_key_;
}

void SubagentContext::set_api_key(std::string key) {
  std::lock_guard lk(api_key_mu_);
  api_key_ = std::move(key);
}

std::optional<base::Sender<events::AgentEvent>> SubagentContext::event_sender_copy() const {
  std::lock_guard lk(event_sender_mu_);
  return event_sender_;
}

std::shared_ptr<const agent::SubagentParent> SubagentContext::parent_copy() const {
  std::lock_guard lk(parent_mu_);
  return parent_;
}

void set_subagent_parent(const SubagentContextHandle& context,
                         std::shared_ptr<const agent::SubagentParent> parent) {
  // A null handle is ignored.
  if (!context) return;
  // The previous parent is moved out into `old` so that its release, which may run its destructor,
  // happens after the lock is let go.
  std::shared_ptr<const agent::SubagentParent> old;
  {
    std::lock_guard lk(context->parent_mu_);
    old = std::move(context->parent_);
    context->parent_ = std::move(parent);
  }
}

SubagentContextHandle new_subagent_context(std::string base_url, std::string model,
                                           std::string api_key, uint64_t max_iterations,
                                           std::optional<std::string> work_dir,
                                           const ToolRegistry& registry,
                                           std::vector<AgentDefinition> agents, TaskRunner runner) {
  auto ctx = std::make_shared<SubagentContext>();
  ctx->base_url = std::move(base_url);
  ctx->model = std::move(model);
  // The key is set directly here; afterwards it changes only through set_api_key, under its lock.
  ctx->api_key_ = std::move(api_key);
  ctx->max_iterations = max_iterations;
  ctx->work_dir = std::move(work_dir);
  ctx->registry = registry;
  ctx->agents = std::move(agents);
  ctx->runner = std::move(runner);
  return ctx;
}

void set_subagent_event_sender(const SubagentContextHandle& context,
                               base::Sender<events::AgentEvent> sender) {
  // A null handle is ignored, as in set_subagent_parent.
  if (!context) return;
  std::optional<base::Sender<events::AgentEvent>> old;
  {
    std::lock_guard lk(context->event_sender_mu_);
    old = std::move(context->event_sender_);
    context->event_sender_ = std::move(sender);
  }
  // `old` is dropped outside the lock.
}

}  // namespace kavrin::tools
