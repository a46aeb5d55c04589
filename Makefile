# Two set-up commands: `make demo` and `make test`. Everything else is a helper target.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
PREFIX ?= /usr/local

.PHONY: all deps build install build-asan build-fuzz demo test test-fast fuzz fuzz-long bench clean

all: build

deps:
	@./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKOE_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)

build-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOE_FUZZ=ON >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

demo: build
	@./scripts/demo.sh $(BUILD)

test: build build-asan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory fuzz

fuzz: build-fuzz
	@./scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# A longer fuzzing run: `make fuzz-long FUZZ_SECONDS=3600`.
fuzz-long: FUZZ_SECONDS = 600
fuzz-long: fuzz

# Installs what `make` built (run `make` first; `sudo make install` then only copies).
install:
	@test -x $(BUILD)/koe || { echo "install: nothing built in $(BUILD)/; run make first" >&2; exit 1; }
	cmake --install $(BUILD) --prefix $(PREFIX)

bench: build
	@./scripts/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) out
