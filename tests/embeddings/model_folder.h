// The generated test model folder (build/test-data/embedding-model), found beside the test executable.
#pragma once

#include <filesystem>

namespace embeddings_test {

inline std::filesystem::path test_model_folder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "test-data" /
           "embedding-model";
}

}  // namespace embeddings_test
