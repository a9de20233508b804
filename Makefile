# The user's door. Every target installs what is missing first.
#   make dev       build (Release) and run the node with its defaults
#   make test      build (RelWithDebInfo, assertions on) and run every test
#   make sanitize  build with ASan + UBSan and run the unit tests
#   make bench     build (Release) and run the benchmarks
#   make bench-node  build (Release) and run the load kit against a fresh node
#   make fuzz      build the libFuzzer targets with clang and run each for FUZZ_SECONDS

GENERATOR := -G Ninja
JOBS      ?= 2
# Builds on this machine are serialised: two compilers at once on two cores
# only slow each other down. A build that has to wait says so.
BUILD_LOCK ?= /tmp/quillon-build.lock
LOCK      := { flock -n $(BUILD_LOCK) true || echo "waiting for another build on this machine to finish ($(BUILD_LOCK))..."; } && flock $(BUILD_LOCK)
CTEST     := ctest --output-on-failure -j$(JOBS) --timeout 600

export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: deps dev test sanitize bench bench-node fuzz build build-release build-asan clean

deps:
	@bash scripts/deps.sh

build: deps
	@cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@$(LOCK) cmake --build build -j$(JOBS)

build-release: deps
	@cmake -S . -B build-release $(GENERATOR) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@$(LOCK) cmake --build build-release -j$(JOBS)

build-asan: deps
	@cmake -S . -B build-asan $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_SANITIZE=ON -DQUILLON_BENCH=OFF >/dev/null
	@$(LOCK) cmake --build build-asan -j$(JOBS)

test: build
	@cd build && $(CTEST)

sanitize: build-asan
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 $(CTEST) -LE conformance

bench: build-release
	@bash scripts/bench.sh build-release

bench-node: build-release
	@bash scripts/bench-node.sh build-release

FUZZ_SECONDS ?= 60
fuzz:
	@bash scripts/deps.sh fuzz
	@cmake -S fuzz -B build-fuzz $(GENERATOR) -DCMAKE_CXX_COMPILER=clang++-19 >/dev/null
	@$(LOCK) cmake --build build-fuzz -j$(JOBS)
	@for t in rlp hex_json evm types jsonrpc rpc_args obri_frames obri_stream modexp blake2f p256verify bn254 bls12_381; do \
	  mkdir -p build-fuzz/corpus/$$t && \
	  build-fuzz/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -artifact_prefix=build-fuzz/ \
	    build-fuzz/corpus/$$t fuzz/corpus/$$t || exit 1; \
	done

dev: build-release
	@bash scripts/dev.sh build-release

clean:
	rm -rf build build-release build-asan
