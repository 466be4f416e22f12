# The two everyday commands: `make run` and `make test`. Both install what is missing first (scripts/bootstrap).
BUILD       ?= build
ASAN_BUILD  ?= build-asan
TSAN_BUILD  ?= build-tsan
BENCH_BUILD ?= build-bench
JOBS        ?= $(shell nproc)
CMAKE_GEN   := -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: run test build bootstrap bench sanitize asan-test clean

bootstrap:
	@bash scripts/bootstrap

$(BUILD)/build.ninja: | bootstrap
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Dev

build: bootstrap $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/bin/lumora

# Every test, then the small core concurrency and HTTP suites again under AddressSanitizer + UBSan.
test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure
	$(MAKE) --no-print-directory asan-test

asan-test: bootstrap
	@test -f $(ASAN_BUILD)/build.ninja || cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Dev \
	  -DLUMORA_SANITIZE=address,undefined
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target sanitizer_suites
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --test-dir $(ASAN_BUILD) -j $(JOBS) -L asan --output-on-failure

# ThreadSanitizer over the same suites.
sanitize: bootstrap
	@test -f $(TSAN_BUILD)/build.ninja || cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Dev \
	  -DLUMORA_SANITIZE=thread
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target sanitizer_suites
	ctest --test-dir $(TSAN_BUILD) -j $(JOBS) -L asan --output-on-failure

# Benchmark programs, built optimised in their own folder.
bench: bootstrap
	@test -f $(BENCH_BUILD)/build.ninja || cmake -S . -B $(BENCH_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DLUMORA_BUILD_TESTS=OFF -DLUMORA_BUILD_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/bin/*_bench; do echo "== $$b"; $$b || exit 1; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(BENCH_BUILD)
