// Overhead of the agent-loop engine with a model that answers instantly from a prepared script, 60 registered
// tools (all offered, as their specs are asked at every step) and a middleware chain shaped like a chat run's
// (request defaults, prompt sections, a tool gate, the tool-call cap, loop detection and six pass-through
// middlewares standing in for the chat's own). Reference: the same runs with an empty middleware chain.
//   BM_ChunkOverhead: one step streaming 10,000 text deltas; time per chunk.
//   BM_StepOverhead: 20 steps, each one tool call to a tool that answers at once; time per step.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "core/concurrency/task_pool.h"
#include "orvane/anti_loop.h"
#include "orvane/engine.h"
#include "orvane/max_tool_calls.h"
#include "orvane/middleware.h"

namespace {

using namespace orvane;

class ScriptStream final : public ModelStream {
public:
    explicit ScriptStream(const std::vector<AgentChunk>* chunks) : chunks_(chunks) {}
    std::expected<std::optional<AgentChunk>, ModelError> next(const core::CancellationToken&) override {
        if (index_ == chunks_->size()) return std::optional<AgentChunk>();
        return std::optional<AgentChunk>((*chunks_)[index_++]);
    }

private:
    const std::vector<AgentChunk>* chunks_;
    std::size_t index_ = 0;
};

// Answers every call with the same prepared chunks; the last step of a run is the final answer.
class InstantModel final : public LanguageModel {
public:
    InstantModel(std::vector<AgentChunk> step, std::vector<AgentChunk> last, std::size_t steps)
        : step_(std::move(step)), last_(std::move(last)), steps_(steps) {}
    std::expected<std::unique_ptr<ModelStream>, ModelError> stream(ModelRequest, const core::CancellationToken&) override {
        const bool final_step = ++calls_ % steps_ == 0;
        return std::make_unique<ScriptStream>(final_step ? &last_ : &step_);
    }

private:
    std::vector<AgentChunk> step_;
    std::vector<AgentChunk> last_;
    std::size_t steps_;
    std::size_t calls_ = 0;
};

class NoopTool final : public AgentTool {
public:
    explicit NoopTool(std::string name) : name_(std::move(name)) {
        schema_ = {{"type", "object"},
                   {"properties", {{"path", {{"type", "string"}}}, {"limit", {{"type", "integer"}}}}},
                   {"required", core::Json::array({"path"})}};
    }
    std::string name() const override { return name_; }
    ToolSpec spec() const override { return ToolSpec::make(name_, "Lee un archivo del usuario.", schema_); }
    ToolOutput call(core::Json, const ToolContext&) override { return new_text_tool_result("{\"ok\":true}"); }

private:
    std::string name_;
    core::Json schema_;
};

class PassThrough final : public Middleware {};

ToolRegistry sixty_tools() {
    ToolRegistry registry;
    for (int i = 0; i < 60; ++i) (void)registry.register_tool(std::make_shared<NoopTool>("tool_" + std::to_string(i)));
    return registry;
}

std::vector<std::shared_ptr<Middleware>> chat_like_chain() {
    RequestDefaultValues defaults;
    defaults.temperature = 0.7f;
    std::vector<std::shared_ptr<Middleware>> chain;
    chain.push_back(std::make_shared<RequestDefaults>(defaults));
    chain.push_back(std::make_shared<PromptSections>(
        std::vector<PromptSection>{{std::string(4000, 'p'), std::nullopt}},
        std::vector<ToolPromptSection>{{{"Usa las hojas de cálculo con cuidado.", std::nullopt}, {"tool_7"}}}));
    chain.push_back(std::make_shared<ToolCallGate>(
        std::make_shared<const ToolCallGate::Decide>([](std::string, core::Json) { return ToolDecision::skip("no"); }),
        std::unordered_set<std::string>{"shell_exec"}));
    chain.push_back(std::make_shared<MaxToolCalls>(1000));
    auto anti_loop = std::make_shared<AntiLoop>();
    anti_loop->max_identical_tool_calls = 1000;
    anti_loop->max_identical_texts = 0;
    chain.push_back(anti_loop);
    for (int i = 0; i < 6; ++i) chain.push_back(std::make_shared<PassThrough>());
    return chain;
}

Runtime bench_runtime() {
    static const std::shared_ptr<core::Executor> pool = std::make_shared<core::TaskPool>(16);
    return Runtime{pool, &core::system_clock()};
}

void drain(RunStream& stream) {
    for (;;) {
        auto item = stream.next(core::CancellationToken::never());
        if (!item || !*item) break;
        benchmark::DoNotOptimize(*item);
    }
}

void BM_ChunkOverhead(benchmark::State& state) {
    constexpr std::size_t chunks = 10000;
    std::vector<AgentChunk> answer;
    for (std::size_t i = 0; i < chunks; ++i) answer.emplace_back(chunk::TextDelta{"palabra "});
    answer.emplace_back(chunk::TurnFinished{StopReason::end_turn(), std::nullopt, RunUsage{}});
    auto model = std::make_shared<InstantModel>(answer, answer, 1);
    auto registry = sixty_tools();
    Engine engine(model, registry, bench_runtime());
    const bool with_chain = state.range(0) != 0;
    for (auto _ : state) {
        RunOptions options;
        if (with_chain) options.middlewares = chat_like_chain();
        auto stream = engine.run({Message::user_text("hola")}, std::move(options));
        drain(*stream);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * chunks));
    // Seconds per chunk (printed with an SI prefix: "350n" is 350 ns).
    state.counters["per_chunk"] = benchmark::Counter(static_cast<double>(state.iterations() * chunks),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ChunkOverhead)->Arg(0)->Arg(1)->ArgName("chat_chain")->Unit(benchmark::kMillisecond);

void BM_StepOverhead(benchmark::State& state) {
    constexpr std::size_t steps = 20;
    std::vector<AgentChunk> call = {chunk::TextDelta{"Voy a leer el archivo."},
                                    chunk::ToolCallStarted{"call_1", "tool_3"},
                                    chunk::ToolCallArgsDelta{"call_1", R"({"path":"/tmp/a.txt"})"},
                                    chunk::ToolCallFinished{"call_1", "tool_3", core::Json{{"path", "/tmp/a.txt"}}},
                                    chunk::TurnFinished{StopReason::tool_use(), std::nullopt, RunUsage{1000, 20}}};
    std::vector<AgentChunk> last = {chunk::TextDelta{"Listo."},
                                    chunk::TurnFinished{StopReason::end_turn(), std::nullopt, RunUsage{1000, 5}}};
    auto model = std::make_shared<InstantModel>(call, last, steps);
    auto registry = sixty_tools();
    Engine engine(model, registry, bench_runtime());
    const bool with_chain = state.range(0) != 0;
    for (auto _ : state) {
        RunOptions options;
        options.max_iterations = steps + 1;
        if (with_chain) options.middlewares = chat_like_chain();
        auto stream = engine.run({Message::user_text("hola")}, std::move(options));
        drain(*stream);
    }
    // Seconds per step (printed with an SI prefix: "20u" is 20 µs).
    state.counters["per_step"] = benchmark::Counter(static_cast<double>(state.iterations() * steps),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StepOverhead)->Arg(0)->Arg(1)->ArgName("chat_chain")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
