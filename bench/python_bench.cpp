// Cold start of one Python handler call: the managed runtime runs a handler script as a new interpreter per call
// (start-up, library imports, one small read, exit), measured through the script runner as the tools use it; and
// the bare interpreter start for comparison.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "log/folders.h"
#include "python/python_setup.h"
#include "support/temp_dir.h"

namespace bench_python {

namespace fs = std::filesystem;

// Holds what the three benchmarks share, built once so that installing the runtime and creating
// the sample documents stay out of the timings. Members are destroyed in reverse order, so this
// reference to the runtime is released before the temporary folder it was set up in goes.
struct Environment {
    testing_support::TempDir data{"lumora-bench-python"};
    std::shared_ptr<const lumora::python::PythonRuntime> runtime;
    std::string docx_request, xlsx_request;

    Environment() {
        auto ready = lumora::python::setup_python_runtime({lumora::Folders::installed_resources_dir(), data.path()});
        if (!ready) throw std::runtime_error(ready.error().message());
        runtime = *ready;
        // A script that does nothing, so timing it leaves only the cost of starting and ending the
        // interpreter through the same runner.
        std::ofstream(runtime->scripts_dir() / "noop.py") << "pass\n";
        const auto docx = (data.path() / "a.docx").string();
        const auto xlsx = (data.path() / "a.xlsx").string();
        (void)runtime->run_script("docx_handler.py", {"create"},
                                  R"({"path":")" + docx + R"(","template_path":null,"content":[{"type":"paragraph","text":"x"}]})", 60);
        (void)runtime->run_script("excel_handler.py", {"create"},
                                  R"({"path":")" + xlsx + R"(","sheets":[{"name":"A","headers":["x"],"data":[[1]]}]})", 60);
        // Null offset and limit set no bounds on the read; the path is that of the one-paragraph
        // document requested above.
        docx_request = R"({"path":")" + docx + R"(","offset":null,"limit":null})";
        xlsx_request = R"({"path":")" + xlsx + R"(","sheet":null,"range":null,"first_rows":null,"last_rows":null})";
    }
};

// Built on the first call; if the constructor throws, the static stays unset and the next call
// tries again.
Environment& environment() {
    static Environment env;
    return env;
}

void run(benchmark::State& state, const std::string& script, const std::string& operation, const std::string& input) {
    // Fetched before the loop, since the first call does the whole set-up and would otherwise
    // count in the first iteration.
    auto& env = environment();
    for (auto _ : state) {
        auto out = env.runtime->run_script(script, {operation}, input, 60);
        if (!out) state.SkipWithError(out.error().message().c_str());
        benchmark::DoNotOptimize(out);
    }
}

// The operation "x" is a placeholder: noop.py reads neither its arguments nor its input.
void BM_InterpreterStart(benchmark::State& state) { run(state, "noop.py", "x", ""); }
void BM_WordReadColdStart(benchmark::State& state) { run(state, "docx_handler.py", "read", environment().docx_request); }
void BM_ExcelReadColdStart(benchmark::State& state) { run(state, "excel_handler.py", "read", environment().xlsx_request); }

// A fixed count of 10 stops the library from choosing its own number of iterations, each of which
// is a full interpreter run.
BENCHMARK(BM_InterpreterStart)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_WordReadColdStart)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ExcelReadColdStart)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace bench_python

BENCHMARK_MAIN();
