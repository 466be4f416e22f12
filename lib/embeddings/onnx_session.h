// OnnxSession: one loaded ONNX model behind ONNX Runtime's C API, for encoder models that take token ids and an
// attention mask (and token type ids when the graph declares them) and return a hidden state per token.
// `mean_pooled` averages the output "last_hidden_state" (or the graph's first output), a [batch, sequence, hidden]
// float tensor, over the positions the attention mask keeps: one vector per sequence.
//
// `load_graph` loads any graph with the runtime's default options, and `run` feeds it named tensors and hands back
// the named outputs as they came out of the runtime (no copy): the local vision model uses this form.
//
// Model files lie in the program's data folder, so the runtime is never handed a name to open: the graph is opened
// here (core::open_own_file_for_reading: no link, no FIFO or device, a regular file), and so are the external-data
// files beside it ("<graph>.data", "<graph>_data"). The runtime is given the graph's structure with every large
// weight referenced as external data where it lies (in the graph file or its data file), read through
// /proc/self/fd/<descriptor>: it maps the weights rather than copying them twice, so a session costs about its
// weights while it is made. A graph whose form that rewriting does not know is given to the runtime as mapped,
// with its data files as files in memory.
//
// Thread-safety: `mean_pooled` and `run` may be called from several threads (the runtime allows concurrent runs of one session);
// callers that want one run at a time per instance lock around it themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/fs/unique_fd.h"

struct OrtRunOptions;

namespace lumora::embeddings {

enum class TensorElement { Float, Int64, Other };

// A tensor made by the runtime (a run's output) or over a buffer of ours (an input). Move-only; the data of an
// input tensor must outlive it.
class OnnxTensor {
public:
    OnnxTensor() = default;
    OnnxTensor(OnnxTensor&& other) noexcept;
    OnnxTensor& operator=(OnnxTensor&& other) noexcept;
    OnnxTensor(const OnnxTensor&) = delete;
    OnnxTensor& operator=(const OnnxTensor&) = delete;
    ~OnnxTensor();

    // A tensor over `data` (row-major, shape's product elements); fails with the runtime's message.
    static core::Result<OnnxTensor> over(std::span<const float> data, std::span<const std::int64_t> shape);
    static core::Result<OnnxTensor> over(std::span<const std::int64_t> data, std::span<const std::int64_t> shape);

    TensorElement element() const { return element_; }
    const std::vector<std::int64_t>& shape() const { return shape_; }
    std::size_t size() const;  // number of elements
    // REQUIRES: element() is Float (Int64); the data lives as long as the tensor.
    std::span<const float> floats() const;
    std::span<const std::int64_t> int64s() const;

    struct Access;

private:
    void* value_ = nullptr;  // OrtValue
    TensorElement element_ = TensorElement::Other;
    std::vector<std::int64_t> shape_;
    const void* data_ = nullptr;
};

struct OnnxInput {
    const char* name;
    const OnnxTensor* tensor;
};

// Where a session's working tensors live between runs. The runtime's CPU arena grows to the largest run it has
// served and keeps that memory for the life of the session; an encoder fed a few long texts would hold hundreds
// of megabytes while idle.
enum class ArenaUse {
    None,    // tensors come from the system allocator and go back to it when the run ends
    Kept,    // the runtime's arena, kept as it grows
    Shrunk,  // the arena, with its free regions given back at the end of every run
};

struct SessionMemory {
    ArenaUse arena = ArenaUse::None;
    // The runtime's memory pattern plans one block per input shape and keeps it; shapes change with every batch.
    bool memory_pattern = false;
};

// A graph file already opened for reading (the runtime reads it through the descriptor), and its name, which
// names it in errors and whose folder holds its external data.
struct ModelFile {
    core::UniqueFd fd;
    std::filesystem::path path;
};

// Stops one run of a session early, from any thread: the runtime checks it between operators, and the run then
// fails (`requested` tells why). Made by the session it is used with; one run at a time, cleared before each.
class OnnxRunStop {
public:
    ~OnnxRunStop();
    OnnxRunStop(const OnnxRunStop&) = delete;
    OnnxRunStop& operator=(const OnnxRunStop&) = delete;

    void request();
    bool requested() const { return requested_.load(); }
    void clear();

private:
    friend class OnnxSession;
    OnnxRunStop() = default;
    OrtRunOptions* options_ = nullptr;
    std::atomic<bool> requested_{false};
};

class OnnxSession {
public:
    // Loads `model`. `intra_op_threads` 0 lets the runtime choose. Fails with the runtime's own message.
    // A model that is a link, a FIFO or anything but a regular file fails with the operating system's error.
    // `spin_waiting_threads`: the intra-op threads wait for their next piece of work spinning on their cores (the
    // runtime's default) rather than asleep.
    static core::Result<std::unique_ptr<OnnxSession>> load(const std::filesystem::path& model,
                                                           int intra_op_threads = 0, SessionMemory memory = {},
                                                           bool spin_waiting_threads = false);
    static core::Result<std::unique_ptr<OnnxSession>> load(ModelFile model, int intra_op_threads = 0,
                                                           SessionMemory memory = {}, bool spin_waiting_threads = false);
    // Loads any graph with the runtime's default session options. Fails with the runtime's own message.
    static core::Result<std::unique_ptr<OnnxSession>> load_graph(const std::filesystem::path& model);
    ~OnnxSession();
    OnnxSession(const OnnxSession&) = delete;
    OnnxSession& operator=(const OnnxSession&) = delete;

    // REQUIRES: ids and mask hold batch × sequence values each.
    // With `stop`, the run can be stopped early through it (then it fails).
    core::Result<std::vector<std::vector<float>>> mean_pooled(std::span<const std::int64_t> ids, std::span<const std::int64_t> mask,
                                   std::size_t batch, std::size_t sequence, OnnxRunStop* stop = nullptr) const;

    // A stop for runs of this session, with the session's run settings.
    core::Result<std::unique_ptr<OnnxRunStop>> make_run_stop() const;

    // One run of the graph: `outputs` in the order named. Fails with the runtime's message (an unknown input or
    // output name included).
    core::Result<std::vector<OnnxTensor>> run(std::span<const OnnxInput> inputs,
                                              std::span<const char* const> outputs) const;

    struct Impl;

private:
    explicit OnnxSession(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumora::embeddings
