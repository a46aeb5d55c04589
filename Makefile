# Two set-up commands: `make demo` and `make test`. Everything else is a helper target.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
CLANG_BUILD ?= build-clang
DPKG_BUILD ?= build-dpkg
TSAN_BUILD ?= build-tsan
# The programs and tests of the parallel code that run under ThreadSanitizer (a few minutes
# of build and test, not the whole suite).
TSAN_TARGETS = koe koe_example_voicebank test_straight_synthesis_streaming_test test_straight_synthesis_test test_signal_threads_test test_signal_fft_test test_analyze_estimators_test test_import_phonemes_test test_studio_studio_server_test
TSAN_TESTS = SynthesisStreaming|ThreadPool|ThreadCount|CgroupTree|Synthesis\.|Records\.|golden_render|AnalysisFile\.SameBytes|Fft\.HandlesOnSeveralThreads|Phonemes\.|Studio\.
FUZZ_SECONDS ?= 30
# Fuzzers running at once (one core each).
FUZZ_JOBS ?= $(JOBS)
PREFIX ?= /usr/local

.PHONY: all programs deps deps-build build install build-asan build-clang build-dpkg build-fuzz build-tsan demo test test-fast fuzz fuzz-long bench clean

# `make`: the programs only (no clang, no tests). A build directory that `make test`
# configured keeps its tests.
all: programs

programs: deps-build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DKOE_TESTS=OFF) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@./scripts/install-deps.sh

# Only what building koe and its programs needs (no tests, no clang).
deps-build:
	@./scripts/install-deps.sh build

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKOE_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKOE_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The release build with clang, and the default build under Debian's packaging flags.
build-clang: deps
	CC=clang CXX=clang++ cmake -S . -B $(CLANG_BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(CLANG_BUILD) -j $(JOBS)

build-dpkg: deps
	cmake -S . -B $(DPKG_BUILD) -DCMAKE_BUILD_TYPE=None \
	  -DCMAKE_C_FLAGS="$$(dpkg-buildflags --get CFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	  -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" >/dev/null
	cmake --build $(DPKG_BUILD) -j $(JOBS)

build-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOE_TSAN=ON >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TARGETS)

build-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOE_FUZZ=ON >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# koe, koe-import, koe-plot, koe-studio, the example voicebank and the real one only. A fresh build directory is configured without the
# tests; one that `make test` configured keeps them (and builds none of them here).
demo: deps-build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DKOE_TESTS=OFF) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target koe koe-import koe_example_voicebank koe_real_voicebank koe-plot koe-studio
	@./scripts/demo.sh $(BUILD)

test: build build-asan build-clang build-dpkg build-tsan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)
	cd $(CLANG_BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(DPKG_BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --output-on-failure --no-tests=error -j $(JOBS) -R '$(TSAN_TESTS)'
	@$(MAKE) --no-print-directory fuzz

fuzz: build-fuzz
	@./scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS)

# A longer fuzzing run: `make fuzz-long FUZZ_SECONDS=3600 FUZZ_JOBS=4`.
fuzz-long: FUZZ_SECONDS = 600
fuzz-long: fuzz

# Installs what `make` built (run `make` first: `sudo make install` then only copies, and
# builds what a `make demo` left out).
install:
	@test -f $(BUILD)/CMakeCache.txt || { echo "install: nothing built in $(BUILD)/; run make first" >&2; exit 1; }
	cmake --build $(BUILD) -j $(JOBS)
	cmake --install $(BUILD) --prefix $(PREFIX)

bench: build
	@./scripts/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(CLANG_BUILD) $(DPKG_BUILD) $(FUZZ_BUILD) $(TSAN_BUILD) out
