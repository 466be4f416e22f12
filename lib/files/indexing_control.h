// IndexingControl: how clearing data holds the background indexing still. The application wires it to the
// auto-sync scheduler and the pipeline coordinator; clearing runs without one when neither exists.
// Thread-safety: implementations may be called from any thread.
#pragma once

#include <chrono>

namespace lumora::files {

class IndexingControl {
public:
    virtual ~IndexingControl() = default;
    // Keeps the scheduler from starting runs and asks every running run to stop.
    virtual void pause() = 0;
    // True once no run is active; false when `deadline` passed first.
    virtual bool wait_until_idle(std::chrono::steady_clock::time_point deadline) = 0;
    // Lets the scheduler start runs again (after a pause, whatever its outcome).
    virtual void resume() = 0;
};

}  // namespace lumora::files
