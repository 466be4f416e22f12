// OnnxSession: one loaded ONNX model behind ONNX Runtime's C API, for encoder models that take token ids and an
// attention mask (and token type ids when the graph declares them) and return a hidden state per token.
// `mean_pooled` averages the output "last_hidden_state" (or the graph's first output), a [batch, sequence, hidden]
// float tensor, over the positions the attention mask keeps: one vector per sequence.
//
// Thread-safety: `mean_pooled` may be called from several threads (the runtime allows concurrent runs of one session);
// callers that want one run at a time per instance lock around it themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "core/error.h"

namespace lumora::embeddings {

class OnnxSession {
public:
    // Loads `model`. `intra_op_threads` 0 lets the runtime choose. Fails with the runtime's own message.
    static core::Result<std::unique_ptr<OnnxSession>> load(const std::filesystem::path& model,
                                                           int intra_op_threads = 0);
    ~OnnxSession();
    OnnxSession(const OnnxSession&) = delete;
    OnnxSession& operator=(const OnnxSession&) = delete;

    // REQUIRES: ids and mask hold batch × sequence values each.
    core::Result<std::vector<std::vector<float>>> mean_pooled(std::span<const std::int64_t> ids, std::span<const std::int64_t> mask,
                                   std::size_t batch, std::size_t sequence) const;

    struct Impl;

private:
    explicit OnnxSession(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumora::embeddings
