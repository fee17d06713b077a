# Entry points: `make run`, `make test`, `make bench`.
JOBS ?= $(shell nproc)
CMAKE_COMMON := -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
TEST_DIR ?= build/test
RELEASE_DIR ?= build/release

.PHONY: run test bench bootstrap build-release build-test

bootstrap:
	@./scripts/bootstrap

build-release: bootstrap
	@cmake -S . -B $(RELEASE_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DZORVA_BUILD_TESTS=OFF -DZORVA_BUILD_BENCH=ON >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

run: build-release
	@$(RELEASE_DIR)/App/zorva

build-test: bootstrap
	@cmake -S . -B $(TEST_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DZORVA_SANITIZE=ON -DZORVA_BUILD_TESTS=ON >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)

test: build-test
	@ccache -s 2>/dev/null | grep -iE 'hits|misses' || true
	@ctest --test-dir $(TEST_DIR) --output-on-failure -j $(JOBS)

bench: build-release
	@for b in $(RELEASE_DIR)/bench/zorva-bench-*; do [ -x "$$b" ] || continue; echo "== $$b"; $$b; done
