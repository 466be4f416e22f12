// The hold on background indexing that clearing data needs, over the pipeline coordinator: pausing cancels every
// integration's running run, idleness is every integration's run having ended (polled every 50 ms), and resuming
// has nothing to undo (a cancelled run removes its own entries when it ends).
// Thread-safety: the coordinator's own.
#pragma once

#include <memory>

#include "files/indexing_control.h"

namespace lumora::pipeline {
class PipelineCoordinator;
}

namespace lumora::commands {

class PipelineIndexingControl final : public files::IndexingControl {
public:
    explicit PipelineIndexingControl(std::shared_ptr<pipeline::PipelineCoordinator> coordinator)
        : coordinator_(std::move(coordinator)) {}
    void pause() override;
    bool wait_until_idle(std::chrono::steady_clock::time_point deadline) override;
    void resume() override {}

private:
    std::shared_ptr<pipeline::PipelineCoordinator> coordinator_;
};

}  // namespace lumora::commands
