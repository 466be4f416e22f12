// Installing the text-embedding model on first run, with a fake pool factory in place of the real model.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "embeddings/embeddings_manager.h"
#include "recording_event_sink.h"
#include "setup/embeddings_install.h"
#include "setup/setup_error.h"

namespace {

using lumora::embeddings::EmbeddingsManager;

// A pool that records when it is released.
class FakePool : public EmbeddingsManager {
public:
    explicit FakePool(bool* released) : released_(released) {}
    ~FakePool() override { *released_ = true; }
    core::Result<std::vector<lumora::embeddings::Vector>> embed_texts(std::vector<std::string>,
                                                                      const core::CancellationToken*) override {
        return core::fail("no model");
    }
    core::Result<lumora::embeddings::Vector> embed_query(std::string_view) override { return core::fail("no model"); }

private:
    bool* released_;
};

core::Json progress(const char* model, unsigned percent, const char* message) {
    return core::Json{{"model", model}, {"progress", percent}, {"message", message}};
}

TEST(InstallEmbeddingsModel, LoadsOneInstanceReportsBothStepsAndReleasesThePool) {
    setup_testing::RecordingEventSink events;
    std::vector<std::uint32_t> requested;
    bool released = false;
    EmbeddingsManager::New factory = [&](std::uint32_t count) -> core::Result<std::unique_ptr<EmbeddingsManager>> {
        requested.push_back(count);
        EXPECT_EQ(events.events().size(), 1u) << "the pool is built after the first event";
        return std::make_unique<FakePool>(&released);
    };

    auto answer = lumora::setup::install_embeddings_model(events, factory);
    ASSERT_TRUE(answer.has_value()) << answer.error().chain();
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(requested, std::vector<std::uint32_t>{1});
    EXPECT_TRUE(released);

    auto sent = events.events();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, "model-install-progress");
    EXPECT_EQ(sent[0].second.dump(), progress("embeddings", 10, "Descargando modelo de embeddings...").dump());
    EXPECT_EQ(sent[1].first, "model-install-progress");
    EXPECT_EQ(sent[1].second.dump(), progress("embeddings", 100, "Modelo de embeddings instalado exitosamente").dump());
}

TEST(InstallEmbeddingsModel, FailureAnswersTheOutermostMessageAndSendsNoFinalEvent) {
    struct Case {
        const char* name;
        EmbeddingsManager::New factory;
        const char* answer;
    };
    const Case cases[] = {
        {"load fails",
         [](std::uint32_t) -> core::Result<std::unique_ptr<EmbeddingsManager>> {
             return core::fail(core::Error("Failed to initialize embedding model instance 1")
                                   .with_cause(core::Error("connection refused")));
         },
         "Failed to install embeddings model: Failed to initialize embedding model instance 1"},
        {"no factory wired", EmbeddingsManager::New{},
         "Failed to install embeddings model: Embedding model pool not available"},
        {"empty pool", [](std::uint32_t) -> core::Result<std::unique_ptr<EmbeddingsManager>> { return nullptr; },
         "Failed to install embeddings model: Embedding model pool not available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setup_testing::RecordingEventSink events;
        auto answer = lumora::setup::install_embeddings_model(events, c.factory);
        ASSERT_FALSE(answer.has_value());
        EXPECT_TRUE(answer.error().is(lumora::setup::SetupError::EmbeddingsInstallFailed));
        EXPECT_EQ(answer.error().message(), c.answer);
        ASSERT_EQ(events.events().size(), 1u);
        EXPECT_EQ(events.events()[0].second["progress"], 10);
    }
}

}  // namespace
