# The two everyday commands: `make run` and `make test`. Both install what is missing first (scripts/bootstrap).
BUILD       ?= build
ASAN_BUILD  ?= build-asan
TSAN_BUILD  ?= build-tsan
BENCH_BUILD ?= build-bench
JOBS        ?= $(shell nproc)
# Most of a C++ test's time is spent waiting (on its peers, child processes and timers): the whole suite takes about
# a third of its summed run time in CPU, so it runs about four tests per processor, up to 32 at once.
TEST_JOBS   ?= $(shell j=$$(( $(JOBS) * 4 )); echo $$(( j > 32 ? 32 : j )))
CMAKE_GEN   := -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: run test build bootstrap bench sanitize asan-test clean ui ui-test ui-unit-test ui-e2e-test fuzz \
        check-headers header-checks-if-room

bootstrap:
	@bash scripts/bootstrap

$(BUILD)/build.ninja: | bootstrap ui
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Dev

build: bootstrap ui $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/bin/lumora

# Every test, the check that each header compiles on its own, and the small core concurrency and HTTP suites again
# under AddressSanitizer + UBSan. The stages run side by side (see scripts/test_stages): the browser tests and many
# C++ tests mostly wait, and the compiling stages use that time. Each prints how long it took, and its whole output
# lands in $(BUILD)/test-logs.
test: build
	@bash scripts/test_stages $(BUILD)/test-logs \
	  "C++ tests" "ctest --test-dir $(BUILD) -j $(TEST_JOBS) --output-on-failure" \
	  "browser tests" "$(MAKE) --no-print-directory ui-e2e-test" \
	  "front-end unit tests" "$(MAKE) --no-print-directory ui-unit-test" \
	  "header checks" "$(MAKE) --no-print-directory header-checks-if-room" \
	  "sanitizer tests" "$(MAKE) --no-print-directory asan-test"

# The check that every header compiles on its own: some five hundred compilations, a fifth of the processor time of
# a whole `make test`. With fewer than four processors it would decide whether the run fits in half an hour, so
# there `make test` leaves it to `make check-headers` and says so.
check-headers: build
	cmake --build $(BUILD) -j $(JOBS) --target header_check

header-checks-if-room: build
	@if [ $(JOBS) -ge 4 ]; then $(MAKE) --no-print-directory check-headers; \
	else echo "header checks left out: $(JOBS) processors (make check-headers runs them)"; fi

asan-test: bootstrap
	@test -f $(ASAN_BUILD)/build.ninja || cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Dev \
	  -DLUMORA_SANITIZE=address,undefined
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target sanitizer_suites
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --test-dir $(ASAN_BUILD) -j $(TEST_JOBS) -L asan --output-on-failure

# ThreadSanitizer over the same suites.
sanitize: bootstrap
	@test -f $(TSAN_BUILD)/build.ninja || cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Dev \
	  -DLUMORA_SANITIZE=thread
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target sanitizer_suites
	ctest --test-dir $(TSAN_BUILD) -j $(JOBS) -L asan --output-on-failure

# Benchmark programs, built optimised in their own folder.
# The C++ benches run with the front end's Node on PATH: the extraction bench compares with an encoder under Node.
bench: bootstrap ui
	@test -f $(BENCH_BUILD)/build.ninja || cmake -S . -B $(BENCH_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DLUMORA_BUILD_TESTS=OFF -DLUMORA_BUILD_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/bin/*_bench; do echo "== $$b"; $(UI_ENV) $$b || exit 1; done
	@echo "== bench/host_bench.py"; python3 bench/host_bench.py $(BENCH_BUILD)
	@echo "== ui/bench (headless Chromium; the test host of $(BUILD) when built)"; cd ui && \
	  $(UI_ENV) LUMORA_TEST_HOST="$(CURDIR)/$(BUILD)/bin/lumora-test-host" node bench/page_bench.mjs && \
	  $(UI_ENV) LUMORA_TEST_HOST="$(CURDIR)/$(BUILD)/bin/lumora-test-host" node bench/chat_bench.mjs && \
	  $(UI_ENV) node bench/files_bench.mjs && \
	  $(UI_ENV) LUMORA_TEST_HOST="$(CURDIR)/$(BUILD)/bin/lumora-test-host" node bench/calendar_bench.mjs && \
	  $(UI_ENV) LUMORA_TEST_HOST="$(CURDIR)/$(BUILD)/bin/lumora-test-host" node bench/email_bench.mjs && \
	  $(UI_ENV) LUMORA_TEST_HOST="$(CURDIR)/$(BUILD)/bin/lumora-test-host" node bench/background_burst_bench.mjs

# The extractors' fuzzer under AddressSanitizer + UBSan: FUZZ_SECONDS per target, all targets at once, seeds made by
# the fixture generator; crashing inputs land in $(FUZZ_BUILD)/crashes.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 120
fuzz: bootstrap
	@test -f $(FUZZ_BUILD)/build.ninja || cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DLUMORA_SANITIZE=address,undefined
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target extract_fuzz lumora-extract-helper
	/usr/bin/python3 tests/extract/fixtures/generate.py $(FUZZ_BUILD)/seeds
	@rm -rf $(FUZZ_BUILD)/crashes; for t in pdf docx pptx xlsx xlsb csv html xml; do \
	  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1 \
	    $(FUZZ_BUILD)/bin/extract_fuzz $$t $(FUZZ_SECONDS) $(FUZZ_BUILD)/seeds $(FUZZ_BUILD)/crashes & done; wait; \
	  test -z "$$(ls $(FUZZ_BUILD)/crashes 2>/dev/null)" || { echo "fuzz: crashing inputs in $(FUZZ_BUILD)/crashes"; exit 1; }

# The web front end: `ui/dist` is what the program embeds (built before CMake looks for it). Its tests are Vitest for
# stores and logic, then the page in Debian's Chromium; screenshots land in $(BUILD)/ui-screenshots.
UI_ENV     := PATH="$(CURDIR)/.deps/node:$$PATH"
UI_SOURCES := $(shell find ui/src ui/public -type f 2>/dev/null) ui/index.html ui/package-lock.json ui/vite.config.ts \
              ui/tsconfig.json

ui/dist/index.html: $(UI_SOURCES) | bootstrap
	cd ui && $(UI_ENV) npm run --silent build

ui: ui/dist/index.html

# Browser test files run three at a time: most of their time is spent waiting on the page and the loopback peers,
# not computing. The longest files start first, so that none of them ends the run alone.
E2E_FIRST := files-scale scheduler-real files-real host
E2E_FILES := $(foreach f,$(E2E_FIRST),tests/e2e/$(f).e2e.mjs) \
             $(filter-out $(foreach f,$(E2E_FIRST),tests/e2e/$(f).e2e.mjs), \
               $(patsubst ui/%,%,$(sort $(wildcard ui/tests/e2e/*.e2e.mjs))))

ui-test: ui-unit-test ui-e2e-test

ui-unit-test: ui
	cd ui && $(UI_ENV) npx vitest run

ui-e2e-test: ui
	cd ui && $(UI_ENV) LUMORA_UI_SCREENSHOTS="$(CURDIR)/$(BUILD)/ui-screenshots" \
	  LUMORA_TEST_HOST="$(CURDIR)/$(BUILD)/bin/lumora-test-host" node --test --test-concurrency=3 $(E2E_FILES)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) ui/dist
