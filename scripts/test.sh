#!/bin/sh
# Builds battsim and runs every test headless. Each stage says how long it
# took, so that CI's log shows where its time goes.
set -eu
cd "$(dirname "$0")/.."
started=$(date +%s)
took() {
    echo "== test.sh: $1 done after $(($(date +%s) - started)) s"
}
sh scripts/install-deps.sh libbenchmark-dev
took "packages"
# The benchmarks are built in the same build, so that one that no longer
# compiles fails here; scripts/bench.sh runs them. Line tables are enough
# for the tests' stack traces, and build far faster than full debug
# information.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBATTSIM_BUILD_TESTS=ON -DBATTSIM_BUILD_BENCH=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake --build build -j2
took "build"
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j2
took "tests"
# The sanitizer builds and the fuzzers; both run even when one fails.
status=0
sh scripts/sanitize.sh || status=1
took "sanitizers"
sh scripts/fuzz.sh || status=1
took "fuzzers"
exit $status
