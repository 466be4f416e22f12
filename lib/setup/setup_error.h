// Error codes of the first-run set-up commands; match them with `core::Error::is`. The messages are the texts the
// front end is answered with.
#pragma once

namespace lumora::setup {

enum class SetupError {
    InvalidEmail,             // the address holds control characters (Spanish text for the user)
    EmbeddingsInstallFailed,  // "Failed to install embeddings model: {}"
    MobilenetInstallFailed,   // "Failed to install mobilenet model: {}"
};

}  // namespace lumora::setup
