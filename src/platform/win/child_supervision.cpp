/*
 * Live job handles are kept in 4096 atomic slots: register_job fills the first empty one,
 * unregister_job empties the one holding that handle, and kill_all_child_groups terminates each
 * job still listed.
 */
#include "platform/win/child_supervision.h"

#include <atomic>

#include "platform/process.h"

namespace kavrin::platform {

namespace {

constexpr size_t kMaxJobs = 4096;
std::atomic<HANDLE> g_jobs[kMaxJobs];

}  // namespace

namespace win {

// With every slot taken, the job goes unlisted.
void register_job(HANDLE job) {
  for (auto& slot : g_jobs) {
    HANDLE expected = nullptr;
    if (slot.compare_exchange_strong(expected, job)) return;
  }
}

void unregister_job(HANDLE job) {
  for (auto& slot : g_jobs) {
    HANDLE expected = job;
    if (slot.compare_exchange_strong(expected, nullptr)) return;
  }
}

}  // namespace win

void kill_all_child_groups() {
  for (auto& slot : g_jobs)
    if (HANDLE job = slot.load()) ::TerminateJobObject(job, 1);
}

}  // namespace kavrin::platform
