// LlmClientSlot: the one holder of the active model client, shared by start-up, the managed state and the command
// handlers. The client is replaced whole under the write lock; whoever installs one then wakes the waiters of the
// readiness notifier (`client_ready`, kept beside the slot in AppState), outside the lock, so a woken task that
// reads the slot finds the new client.
//
// Thread-safety: every member may be called from any thread. The lock is held only for the swap or the copy.
#pragma once

#include <memory>

#include "core/concurrency/fair_rw_lock.h"
#include "core/concurrency/notify.h"

namespace lumora::llm {
class LlmClient;
}

namespace lumora::app {

class LlmClientSlot {
public:
    // The active client; null until start-up installs one.
    std::shared_ptr<llm::LlmClient> get();
    // Stores `client` under the write lock and returns the previous one (released by the caller, outside the lock).
    std::shared_ptr<llm::LlmClient> replace(std::shared_ptr<llm::LlmClient> client);
    // A model switch or a remote-configuration rebuild: stores `client`, releases the lock and the previous client,
    // then wakes every task waiting on `client_ready`.
    void install(std::shared_ptr<llm::LlmClient> client, core::Notify& client_ready);

private:
    core::FairRwLock lock_;
    std::shared_ptr<llm::LlmClient> client_;  // guarded by `lock_`
};

}  // namespace lumora::app
