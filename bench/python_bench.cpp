// One Python handler call through the script runner as the tools use it: cold (a new interpreter per call:
// start-up, library imports, one small read, exit), warm (the interpreter started after the previous call has had
// time to load its libraries), back to back (the next call comes at once, so the warm interpreter is still
// loading), and the bare interpreter start for comparison.
#include <thread>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "log/folders.h"
#include "python/python_setup.h"
#include "support/temp_dir.h"

namespace bench_python {

namespace fs = std::filesystem;

struct Environment {
    testing_support::TempDir data{"lumora-bench-python"};
    std::shared_ptr<const lumora::python::PythonRuntime> runtime;
    std::shared_ptr<const lumora::python::PythonRuntime> cold;
    std::string docx_request, xlsx_request;

    Environment() {
        auto ready = lumora::python::setup_python_runtime({lumora::Folders::installed_resources_dir(), data.path()});
        if (!ready) throw std::runtime_error(ready.error().message());
        runtime = *ready;
        cold = std::make_shared<const lumora::python::PythonRuntime>(runtime->python_exe(), runtime->scripts_dir());
        std::ofstream(runtime->scripts_dir() / "noop.py") << "pass\n";
        const auto docx = (data.path() / "a.docx").string();
        const auto xlsx = (data.path() / "a.xlsx").string();
        (void)runtime->run_script("docx_handler.py", {"create"},
                                  R"({"path":")" + docx + R"(","template_path":null,"content":[{"type":"paragraph","text":"x"}]})", 60);
        (void)runtime->run_script("excel_handler.py", {"create"},
                                  R"({"path":")" + xlsx + R"(","sheets":[{"name":"A","headers":["x"],"data":[[1]]}]})", 60);
        docx_request = R"({"path":")" + docx + R"(","offset":null,"limit":null})";
        xlsx_request = R"({"path":")" + xlsx + R"(","sheet":null,"range":null,"first_rows":null,"last_rows":null})";
    }
};

Environment& environment() {
    static Environment env;
    return env;
}

enum class Mode { Cold, Warm, BackToBack };

void run(benchmark::State& state, Mode mode, const std::string& script, const std::string& operation,
         const std::string& input) {
    auto& env = environment();
    const auto& runtime = mode == Mode::Cold ? env.cold : env.runtime;
    for (auto _ : state) {
        if (mode == Mode::Warm) {
            state.PauseTiming();
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            state.ResumeTiming();
        }
        auto out = runtime->run_script(script, {operation}, input, 60);
        if (!out) state.SkipWithError(out.error().message().c_str());
        benchmark::DoNotOptimize(out);
    }
}

void BM_InterpreterStart(benchmark::State& state) { run(state, Mode::Cold, "noop.py", "x", ""); }
void BM_WordRead(benchmark::State& state, Mode mode) {
    run(state, mode, "docx_handler.py", "read", environment().docx_request);
}
void BM_ExcelRead(benchmark::State& state, Mode mode) {
    run(state, mode, "excel_handler.py", "read", environment().xlsx_request);
}

BENCHMARK(BM_InterpreterStart)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_WordRead, cold, Mode::Cold)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_WordRead, warm, Mode::Warm)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_WordRead, back_to_back, Mode::BackToBack)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_ExcelRead, cold, Mode::Cold)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_ExcelRead, warm, Mode::Warm)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_ExcelRead, back_to_back, Mode::BackToBack)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace bench_python

BENCHMARK_MAIN();
