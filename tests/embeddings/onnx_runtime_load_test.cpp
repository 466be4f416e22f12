// The runtime's library is opened on first use from the lib folder beside the program's bin folder. A program copied
// where that folder is missing must answer a model load with an error that names the cause, and keep running.
#include "embeddings/onnx_session.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "model_folder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lumora::embeddings::OnnxSession;

constexpr const char* copy_marker = "LUMORA_TEST_RUNTIME_ABSENT_MODEL";

TEST(OnnxRuntimeLoading, AMissingRuntimeLibraryIsAnErrorNotACrash) {
    if (const char* model = std::getenv(copy_marker); model != nullptr) {
        // This is the copy without a lib folder: the load fails, and so does a second one, the same way.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto session = OnnxSession::load_graph(fs::path(model) / "onnx" / "model.onnx");
            ASSERT_FALSE(session);
            EXPECT_NE(session.error().chain().find("ONNX Runtime could not be loaded"), std::string::npos)
                << session.error().chain();
        }
        return;
    }
    testing_support::TempDir folder;
    const auto bin = folder.path() / "bin";
    fs::create_directories(bin);
    const auto copy = bin / "embeddings_tests";
    fs::copy_file(fs::read_symlink("/proc/self/exe"), copy);
    const std::string command = std::string(copy_marker) + "='" + embeddings_test::test_model_folder().string() +
                                "' '" + copy.string() +
                                "' --gtest_filter=OnnxRuntimeLoading.AMissingRuntimeLibraryIsAnErrorNotACrash"
                                " > '" + (folder.path() / "out.txt").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "the copy did not exit normally";
    std::ifstream out(folder.path() / "out.txt");
    const std::string printed((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    EXPECT_EQ(WEXITSTATUS(status), 0) << printed;
}

}  // namespace
