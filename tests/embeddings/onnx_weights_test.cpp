// The runtime is handed a graph's structure with its large weights referenced where they lie, in the graph file
// itself or in its external-data file. Whichever form the weights are stored in, the encoder computes the same.
#include "embeddings/onnx_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "model_folder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lumora::embeddings::OnnxSession;

// The test encoder rewritten by the onnx package: `external` puts every weight in "model.onnx.data" beside the
// graph; otherwise the weights are written as lists of numbers (not raw bytes), which the graph keeps as they are.
fs::path rewritten_model(const fs::path& folder, bool external) {
    fs::create_directories(folder);
    const auto out = folder / "model.onnx";
    const std::string script =
        "import sys, onnx\n"
        "from onnx import numpy_helper\n"
        "m = onnx.load(sys.argv[1])\n"
        "if sys.argv[3] == 'external':\n"
        "    onnx.save_model(m, sys.argv[2], save_as_external_data=True, all_tensors_to_one_file=True,\n"
        "                    location='model.onnx.data', size_threshold=1024)\n"
        "else:\n"
        "    for t in m.graph.initializer:\n"
        "        if t.data_type == onnx.TensorProto.FLOAT and t.raw_data:\n"
        "            values = numpy_helper.to_array(t).flatten().tolist()\n"
        "            t.ClearField('raw_data')\n"
        "            t.float_data.extend(values)\n"
        "    onnx.save_model(m, sys.argv[2])\n";
    const auto script_file = folder / "rewrite.py";
    {
        FILE* file = std::fopen(script_file.c_str(), "w");
        std::fputs(script.c_str(), file);
        std::fclose(file);
    }
    const std::string command = "/usr/bin/python3 '" + script_file.string() + "' '" +
                                (embeddings_test::test_model_folder() / "onnx" / "model.onnx").string() + "' '" +
                                out.string() + "' " + (external ? "external" : "numbers");
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return out;
}

std::vector<std::vector<float>> encode(const fs::path& model) {
    auto session = OnnxSession::load(model, 1);
    EXPECT_TRUE(session) << model << ": " << (session ? "" : session.error().chain());
    if (!session) return {};
    const std::vector<std::int64_t> ids = {0, 5, 6, 22, 2, 0, 7, 8, 9, 2, 1, 1};
    const std::vector<std::int64_t> mask = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0};
    auto vectors = (*session)->mean_pooled(ids, mask, 2, 6);
    EXPECT_TRUE(vectors) << model;
    return vectors ? *vectors : std::vector<std::vector<float>>{};
}

TEST(OnnxWeights, TheEncoderComputesTheSameWhereverItsWeightsAreStored) {
    testing_support::TempDir folder;
    const auto inside = encode(embeddings_test::test_model_folder() / "onnx" / "model.onnx");
    ASSERT_EQ(inside.size(), 2u);
    ASSERT_FALSE(inside[0].empty());
    EXPECT_EQ(encode(rewritten_model(folder.path() / "numbers", false)), inside);
    const auto external = rewritten_model(folder.path() / "external", true);
    ASSERT_TRUE(fs::exists(external.parent_path() / "model.onnx.data"));
    EXPECT_EQ(encode(external), inside);
}

}  // namespace
