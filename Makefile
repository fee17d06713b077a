# Entry points: `make run`, `make test`, `make bench`; `make test-tsan` builds everything again
# under ThreadSanitizer and runs every test program's suites there (not part of `make test`).
JOBS ?= $(shell nproc)
# Tests keep about 60 % of their cores busy (they wait on servers, timers, displays): twice as
# many at once fill them.
TEST_JOBS ?= $(shell expr $(JOBS) \* 2)
CMAKE_COMMON = -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DZORVA_BUILD_NUMBER=$(BUILD_NUMBER)
TEST_DIR ?= build/test
RELEASE_DIR ?= build/release
TSAN_DIR ?= build/tsan
FUZZ_DIR ?= build/fuzz
# The build number the About page shows (CI passes one); none by default.
BUILD_NUMBER ?=

.PHONY: run test test-tsan bench fuzz bootstrap build-release build-test build-tsan build-fuzz

bootstrap:
	@./scripts/bootstrap

# One release configuration serves both: `run` builds only the program, `bench` the benchmarks.
build-release: bootstrap
	@cmake -S . -B $(RELEASE_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DZORVA_BUILD_TESTS=OFF -DZORVA_BUILD_BENCH=ON >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target zorva

run: build-release
	@$(RELEASE_DIR)/App/zorva

build-test: bootstrap
	@cmake -S . -B $(TEST_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DZORVA_SANITIZE=ON -DZORVA_BUILD_TESTS=ON >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)

test: build-test
	@ccache -s 2>/dev/null | grep -iE 'hits|misses' || true
	@ZORVA_REQUIRE_TOKENIZERS=1 ctest --test-dir $(TEST_DIR) --output-on-failure -j $(TEST_JOBS)

build-tsan: bootstrap
	@cmake -S . -B $(TSAN_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DZORVA_TSAN=ON -DZORVA_BUILD_TESTS=ON >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS)

# A suite with a report exits non-zero after its tests, every report printed. Qt, GLib and D-Bus
# are not built with the tool: what they touch through the C library is left out, their locks are
# not (scripts/tsan.supp says why). The module boundary checks configure projects of their own.
test-tsan: build-tsan
	@TSAN_OPTIONS="suppressions=$(CURDIR)/scripts/tsan.supp second_deadlock_stack=1 \
		ignore_noninstrumented_modules=1 $(TSAN_OPTIONS)" \
		ctest --test-dir $(TSAN_DIR) --output-on-failure -j $(JOBS) -E '^ZorvaBoundaries\.'

bench: build-release
	@cmake --build $(RELEASE_DIR) -j $(JOBS)
	@for b in $(RELEASE_DIR)/bench/zorva-bench-*; do [ -x "$$b" ] || continue; echo "== $$b"; $$b; done

# Coverage-guided fuzzing of the readers of outside input (fuzz/), not part of `make test`: the
# modules without Qt and one libFuzzer program per reader, built with clang, AddressSanitizer and
# UBSan, each run FUZZ_SECONDS (scripts/fuzz says where corpora and findings go).
FUZZ_SECONDS ?= 60
build-fuzz:
	@./scripts/bootstrap fuzz
	@cmake -S . -B $(FUZZ_DIR) $(CMAKE_COMMON) -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Debug \
		-DZORVA_FUZZ=ON -DZORVA_BUILD_TESTS=OFF -DZORVA_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)

fuzz: build-fuzz
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(JOBS) ./scripts/fuzz $(FUZZ_DIR)
