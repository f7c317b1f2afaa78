# make run   — install what is missing, build the web files and the program, start it
# make test  — the same build in the test configuration, then every suite
# make bench — the benchmarks (they print figures and never fail on time)

SHELL := /bin/bash
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/test
BENCH_TEST_DIR := build/bench-test

.PHONY: run test bench deps web web-test native-release native-test native-bench-test clean

deps:
	@bash scripts/install-deps

web: deps
	cd web && npm run --silent build

native-release: web
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TEST_BUILD=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target quorvellan-polymarket

native-test: web
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_TEST_BUILD=ON -DQV_BROTLI_QUALITY=5
	cmake --build $(TEST_DIR) -j $(JOBS)

# The program with the release's compiler flags and the test build's driver hooks, for the
# benchmarks that drive the real program through WebDriver (scripts/run-bench uses it when built).
native-bench-test: web
	cmake -S . -B $(BENCH_TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TEST_BUILD=ON -DQV_BROTLI_QUALITY=5
	cmake --build $(BENCH_TEST_DIR) -j $(JOBS) --target quorvellan-polymarket

run: native-release
	GDK_BACKEND=x11 ./$(RELEASE_DIR)/src/app/quorvellan-polymarket

test: native-test
	bash scripts/run-tests $(TEST_DIR)

# The benchmark programs are built in the release tree, beside the program they measure.
bench: native-release
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target benchmarks
	bash scripts/run-bench $(RELEASE_DIR)

clean:
	rm -rf build dist
