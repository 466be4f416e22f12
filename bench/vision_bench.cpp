// Benchmarks of picture descriptions, each local-engine figure next to its raw baseline in the same run:
//  - the basic description of a 4000 × 3000 (12-megapixel) JPEG photograph (decode, layout, text), ms per picture;
//  - one generation step of the local vision engine (a one-token step over a 64-position cache of 32 layers ×
//    32 heads × 96, then the choice among 32,064 logits) on the generated stand-in model, next to ONNX Runtime's
//    C API running the same graph on the same tensors; BM_StepRatio reports raw time ÷ engine time ("ratio").
// The picture is written once into <temp>/lumora-vision-bench/; the models are generated at build time.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <onnxruntime_c_api.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

#include "log/folders.h"
#include "vision/image_description.h"
#include "vision/phi3_vision.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora;

// Resolved from the running binary, not the working directory: an executable at
// <build>/<dir>/<name> gives <build>/test-data/vision-models. It relies on Linux's /proc.
fs::path models() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "test-data" / "vision-models"; }

// A photograph-like 4000 × 3000 JPEG (smooth gradients with noise, quality 90).
fs::path twelve_megapixel_jpeg() {
    const auto dir = fs::temp_directory_path() / "lumora-vision-bench";
    const auto path = dir / "foto_12mp.jpg";
    // Existence alone decides the reuse, so a change to the size, quality or noise below shows
    // only after the stored file is deleted.
    if (fs::exists(path)) return path;
    fs::create_directories(dir);
    constexpr unsigned kWidth = 4000, kHeight = 3000;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The error handler has to be in place before jpeg_create_compress, which already reports
    // failures through it. The standard handler prints the message and exits the process.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = kWidth;
    info.image_height = kHeight;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Defaults are derived from in_color_space, so that is set first. They also reset the
    // quantisation tables, so the quality comes after them.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    // The fixed seed gives the same pixels each time the picture is generated, which keeps figures
    // comparable between machines.
    std::mt19937 noise(7);
    std::vector<unsigned char> row(kWidth * 3);
    // jpeg_write_scanlines advances next_scanline, so it serves as the row counter and the loop
    // needs no increment of its own.
    while (info.next_scanline < kHeight) {
        const unsigned y = info.next_scanline;
        for (unsigned x = 0; x < kWidth; ++x) {
            const int n = static_cast<int>(noise() % 16);
            // The mask wraps instead of clamping: at x = 3999 the gradient is 254, and with n = 15
            // the sum 269 is stored as 13. Red and green therefore have some dark specks at their
            // bright ends; blue peaks at 233 + 15 = 248 and does not wrap.
            row[x * 3] = static_cast<unsigned char>((x * 255 / kWidth + n) & 255);
            row[x * 3 + 1] = static_cast<unsigned char>((y * 255 / kHeight + n) & 255);
            row[x * 3 + 2] = static_cast<unsigned char>(((x + y) / 30 + n) & 255);
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    // Writes out what the compressor still buffers, so it must precede fclose.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
    return path;
}

void BM_BasicDescription12MP(benchmark::State& state) {
    // Runs before the timed loop, so generating the picture on a first run does not count in the
    // figure.
    const auto path = twelve_megapixel_jpeg();
    const auto dir = fs::temp_directory_path() / "lumora-vision-bench";
    const Folders folders(Folders::Environment{.appdata = dir.string()});
    for (auto _ : state) {
        auto text = vision::generate_image_caption(path, {}, folders);
        if (!text) state.SkipWithError(text.error().message().c_str());
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_BasicDescription12MP)->Unit(benchmark::kMillisecond);

// ---- One generation step: the engine and the raw C API over the same buffers.

constexpr std::int64_t kPast = 64;

// Owns the input buffers and both sessions' views of them. The raw tensors point into embedding,
// mask and past without copying, so these vectors must not be resized or reassigned once the
// constructor has wrapped them.
struct StepFixture {
    vision::CacheLayout layout;
    std::vector<float> embedding = std::vector<float>(8, 0.0F);
    // One entry per cached position plus one for the current token: 64 + 1 = 65, all attended to.
    std::vector<std::int64_t> mask = std::vector<std::int64_t>(kPast + 1, 1);
    std::vector<float> past;  // one buffer shared by all 64 cache inputs
    std::unique_ptr<embeddings::OnnxSession> session;
    vision::GenerationCache cache;
    embeddings::OnnxTensor embedding_tensor, mask_tensor;

    // raw C API
    const OrtApi* api = OrtGetApiBase()->GetApi(ORT_API_VERSION);
    OrtEnv* env = nullptr;
    OrtSession* raw = nullptr;
    OrtMemoryInfo* memory = nullptr;
    // Parallel to input_names: Run pairs names and values by index.
    std::vector<OrtValue*> raw_inputs;
    std::vector<std::string> input_names, output_names;
    std::vector<const char*> input_ptrs, output_ptrs;

    StepFixture() {
        embedding[0] = 13.0F;  // the id of "\n": the script's first token follows
        // Sized for one key or value tensor of batch 1: 32 heads × 64 positions × 96 = 196,608
        // floats.
        past.assign(static_cast<std::size_t>(layout.heads * kPast * layout.head_size), 0.5F);
        const auto model = models() / "gen_script.onnx";
        session = std::move(embeddings::OnnxSession::load_graph(model).value());
        const std::array<std::int64_t, 4> past_shape{1, layout.heads, kPast, layout.head_size};
        const std::array<std::int64_t, 3> embedding_shape{1, 1, 8};
        const std::array<std::int64_t, 2> mask_shape{1, kPast + 1};
        // A key and a value for each layer: 32 × 2 = 64 entries.
        for (std::size_t i = 0; i < layout.layers * 2; ++i)
            cache.entries.push_back(embeddings::OnnxTensor::over(std::span<const float>(past), past_shape).value());
        embedding_tensor = embeddings::OnnxTensor::over(std::span<const float>(embedding), embedding_shape).value();
        mask_tensor = embeddings::OnnxTensor::over(std::span<const std::int64_t>(mask), mask_shape).value();

        api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "bench", &env);
        OrtSessionOptions* options = nullptr;
        api->CreateSessionOptions(&options);
        api->CreateSession(env, model.c_str(), options, &raw);
        api->ReleaseSessionOptions(options);
        api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory);
        // Wraps caller-owned memory as an ORT tensor and appends its name at the same index. ORT
        // neither copies nor frees the data; `bytes` is a size in bytes, hence the factors 4
        // (float) and 8 (int64) at the calls.
        auto add = [&](std::string name, void* data, std::size_t bytes, const std::int64_t* shape, std::size_t rank,
                       ONNXTensorElementDataType type) {
            OrtValue* value = nullptr;
            api->CreateTensorWithDataAsOrtValue(memory, data, bytes, shape, rank, type, &value);
            raw_inputs.push_back(value);
            input_names.push_back(std::move(name));
        };
        add("inputs_embeds", embedding.data(), embedding.size() * 4, embedding_shape.data(), 3,
            ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
        add("attention_mask", mask.data(), mask.size() * 8, mask_shape.data(), 2, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
        output_names.push_back("logits");
        // Adds each layer's key and value as inputs and the matching present tensors as outputs,
        // ending with 2 + 64 = 66 inputs and 1 + 64 = 65 outputs.
        for (std::size_t i = 0; i < layout.layers; ++i) {
            for (const char* part : {"key", "value"}) {
                add("past_key_values." + std::to_string(i) + "." + part, past.data(), past.size() * 4,
                    past_shape.data(), 4, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
                output_names.push_back("present." + std::to_string(i) + "." + part);
            }
        }
        // Pointers are taken only once both name lists are complete: a growing vector moves its
        // strings, and a short one such as "present.0.key" may hold its characters inside the
        // moved object, leaving an earlier c_str() dangling.
        for (const auto& n : input_names) input_ptrs.push_back(n.c_str());
        for (const auto& n : output_names) output_ptrs.push_back(n.c_str());
    }

    // Null output slots make ORT allocate all 65 results, which are released here, so allocation
    // and release are part of the raw time. No token is chosen from the logits.
    void raw_step() {
        std::vector<OrtValue*> outputs(output_ptrs.size(), nullptr);
        OrtStatus* status = api->Run(raw, nullptr, input_ptrs.data(), raw_inputs.data(), raw_inputs.size(),
                                     output_ptrs.data(), output_ptrs.size(), outputs.data());
        if (status != nullptr) std::abort();
        for (auto* value : outputs) api->ReleaseValue(value);
    }

    // The result is not stored back into the fixture's cache here; it is dropped on return, so its
    // destruction is timed as the raw side's releases are.
    void engine_step() {
        auto step = vision::run_generation_step(*session, layout, embedding_tensor, mask_tensor, cache);
        if (!step) std::abort();
        benchmark::DoNotOptimize(step);
    }
};

// Built on the first call and shared by the three step benchmarks. Each fetches it before its
// loop, so loading the model twice stays outside the timings.
StepFixture& fixture() {
    static StepFixture f;
    return f;
}

void BM_EngineGenerationStep(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) f.engine_step();
}
BENCHMARK(BM_EngineGenerationStep)->Unit(benchmark::kMicrosecond);

void BM_RawOrtGenerationStep(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) f.raw_step();
}
BENCHMARK(BM_RawOrtGenerationStep)->Unit(benchmark::kMicrosecond);

// Both in turn, 200 steps each per iteration: ratio = raw time ÷ engine time (1.0: no overhead).
void BM_StepRatio(benchmark::State& state) {
    // Alternating single steps spreads changes in machine load over both sides. The middle reading
    // `b` ends one interval and starts the next.
    auto& f = fixture();
    double engine = 0, raw = 0;
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            auto a = std::chrono::steady_clock::now();
            f.engine_step();
            auto b = std::chrono::steady_clock::now();
            f.raw_step();
            auto c = std::chrono::steady_clock::now();
            engine += std::chrono::duration<double>(b - a).count();
            raw += std::chrono::duration<double>(c - b).count();
        }
    }
    // A ratio of summed times, not a mean of per-step ratios: 2.0 s raw against 2.5 s engine gives
    // 0.8, so below 1 the engine is the slower one.
    state.counters["ratio"] = raw / engine;
}
// Three iterations give 600 steps of each kind; the time shown per iteration covers 400 steps, 200
// from each side.
BENCHMARK(BM_StepRatio)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
