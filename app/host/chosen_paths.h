// ChosenPathsPlatform: the desktop's framework operations, passed through unchanged, with one addition: the paths
// the user picks in a file dialog (plugin:dialog|open and save) are reported before the page receives them, so the
// path policy can let the page's later commands reach exactly those files.
// Thread-safety: as the wrapped operations; the callback may run on any thread the reply runs on.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/ipc_types.h"

namespace lumora::host {

// The paths of a dialog's answer: a path text, a list of them, or nothing (cancelled).
std::vector<std::string> chosen_paths_of(const IpcReply& reply);

class ChosenPathsPlatform final : public PlatformOperations {
public:
    ChosenPathsPlatform(PlatformOperations& inner, std::function<void(const std::vector<std::string>&)> on_chosen)
        : inner_(inner), on_chosen_(std::move(on_chosen)) {}

    bool call(std::string_view plugin, std::string_view operation, const core::Json& args, ReplyFn reply) override;

private:
    PlatformOperations& inner_;
    std::function<void(const std::vector<std::string>&)> on_chosen_;
};

}  // namespace lumora::host
