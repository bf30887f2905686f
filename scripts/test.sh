#!/usr/bin/env bash
# Installs everything, builds, and runs every test, stage by stage:
#
#   main   the unit tests; the driver and API tests on PostgreSQL and on MariaDB, each
#          including the database outage (the database server is stopped and started)
#   deploy the binary beside components each test starts itself (databases with TLS, a
#          stalled network path, PgBouncer, nginx with rolling restarts, Prometheus, a
#          Galera cluster with one and with two writers, a Patroni cluster that fails over)
#   package the Debian package built from a clean clone, lintian, then installed, run as its
#          service user on PostgreSQL, upgraded, removed and purged on this machine
#   soak   30 s of mixed load on each database, then its invariants
#   bench  the benchmark's smoke run with the main build's binary
#   asan   ASan+UBSan build: the unit tests and the API tests on PostgreSQL
#   tsan   ThreadSanitizer build: the threaded unit tests, shutdown, slow-client and
#          concurrent-vote API tests on PostgreSQL
#   fuzz   every libFuzzer target for 10 s
#
#   scripts/test.sh              every stage (what CI runs)
#   scripts/test.sh asan tsan    only these
#
# Each stage prints "== <stage> (time)" first and the times of all stages at the end. With
# the main stage, the sanitizer and fuzz trees are built in the background (niced) while the
# mostly waiting API tests and soak runs use the main build.
# TEST_DB_NAME picks another database than tallirow_test on a shared machine.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

STAGES=("$@")
((${#STAGES[@]})) || STAGES=(main deploy package soak bench asan tsan fuzz)
DB_NAME=${TEST_DB_NAME:-tallirow_test}
# Here a test that cannot run (no database, a peer missing) fails instead of skipping.
export TALLIROW_STRICT_TESTS=1
BUILD=build/ci
TIMES=()
stage_name=""
stage_start=$SECONDS

stage() {
  [[ -z $stage_name ]] || TIMES+=("$(printf '%5d s  %s' $((SECONDS - stage_start)) "$stage_name")")
  stage_name=$1
  stage_start=$SECONDS
  [[ -z $1 ]] || echo "== $1 ($(date -u +%T))"
}

stage "install dependencies"
./scripts/install-deps.sh
./scripts/db.sh start postgres
./scripts/db.sh start mariadb

use_db() {
  local port=5432
  [[ $1 == mysql ]] && port=3306
  export TEST_DB_KIND="$1" TEST_DB_HOST=127.0.0.1 TEST_DB_PORT=$port TEST_DB_USER=tallirow \
    TEST_DB_PASSWORD=tallirow TEST_DB_NAME="$DB_NAME"
  ./scripts/db.sh reset "$1" "$DB_NAME" >/dev/null
}

build_main() {
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD" -j"$(nproc)" "$@"
}

# -O1 keeps the instrumented tests quick; -g1 is enough for the reports' line numbers.
build_asan() {
  cmake -S . -B build/ci-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DTALLIROW_SANITIZE=address,undefined >/dev/null
  cmake --build build/ci-asan -j"$(nproc)" --target tallirow unit_tests
}
build_tsan() {
  cmake -S . -B build/ci-tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DTALLIROW_SANITIZE=thread >/dev/null
  cmake --build build/ci-tsan -j"$(nproc)" --target tallirow unit_tests
}
build_fuzz() {
  ./scripts/fuzz.sh -b
}

# Trees building in the background; each leaves build/prebuild-<tree>.rc and .log.
PREBUILT=()
PREBUILD_PID=""
prebuild() {
  (($#)) || return 0
  mkdir -p build
  for tree in "$@"; do rm -f "build/prebuild-$tree.rc"; done
  set -m  # its own process group, so that a failed run can stop it whole
  (
    renice -n "$(($(nice) + 10))" -p "$BASHPID" >/dev/null
    for tree in "$@"; do
      rc=0
      "build_$tree" >"build/prebuild-$tree.log" 2>&1 || rc=$?
      echo "$rc" >"build/prebuild-$tree.rc"
    done
  ) &
  PREBUILD_PID=$!
  set +m
  PREBUILT+=("$@")
  trap '[[ -z $PREBUILD_PID ]] || kill -- -"$PREBUILD_PID" 2>/dev/null || true' EXIT
}
# Builds a tree, or waits for its background build.
build() {
  if [[ " ${PREBUILT[*]} " != *" $1 "* ]]; then
    "build_$1"
    return
  fi
  while [[ ! -f build/prebuild-$1.rc ]]; do sleep 2; done
  if [[ $(cat "build/prebuild-$1.rc") != 0 ]]; then
    cat "build/prebuild-$1.log" >&2
    return 1
  fi
}

# Sanitizer reports of every process, the servers the API tests start included, go to files
# in one directory: a report from a server that the tests did not notice still fails the stage.
sanitizer_reports() {
  rm -rf "$1" && mkdir -p "$1"
}
no_reports() {
  if compgen -G "$1/*" >/dev/null; then
    cat "$1"/* >&2
    echo "sanitizer reports in $1" >&2
    return 1
  fi
}

run_main() {
  stage "build ($BUILD, RelWithDebInfo)"
  build_main
  local later=()
  for s in asan tsan fuzz; do
    [[ " ${STAGES[*]} " != *" $s "* ]] || later+=("$s")
  done
  prebuild "${later[@]}"
  stage "unit tests"
  # The driver tests need a database; they run below, once on each.
  ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" -E '^DbIntegration'
  export TALLIROW_BIN="$ROOT/$BUILD/tallirow"
  for kind in postgres mysql; do
    use_db "$kind"
    stage "driver tests on $kind"
    "$BUILD/unit_tests" --gtest_filter='DbIntegration*' --gtest_brief=1
    stage "API tests on $kind (with the database outage)"
    # The outage test stops and restarts this database server; the stages after it use it again.
    TALLIROW_OUTAGE_TESTS=1 /usr/bin/python3 -m pytest tests/api -q -p no:cacheprovider
  done
}

run_asan() {
  local dir=build/ci-asan reports=$ROOT/build/ci-asan/reports
  stage "ASan+UBSan build ($dir)"
  build asan
  sanitizer_reports "$reports"
  use_db postgres
  export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$reports/asan"
  export LSAN_OPTIONS="suppressions=$ROOT/tests/sanitizers/lsan.supp"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
  stage "ASan+UBSan unit tests, driver tests on postgres"
  ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" -E '^DbIntegration'
  "$dir/unit_tests" --gtest_filter='DbIntegration*' --gtest_brief=1
  no_reports "$reports"
  stage "ASan+UBSan API tests on postgres"
  TALLIROW_BIN="$ROOT/$dir/tallirow" TALLIROW_OUTAGE_TESTS=1 \
    /usr/bin/python3 -m pytest tests/api -q -p no:cacheprovider
  no_reports "$reports"
  unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
}

run_tsan() {
  local dir=build/ci-tsan reports=$ROOT/build/ci-tsan/reports
  stage "ThreadSanitizer build ($dir)"
  build tsan
  # Instrumented servers are slow: the concurrent-vote tests open dozens of database
  # connections at once, which a background build could push past the connect timeout.
  for tree in "${PREBUILT[@]}"; do build "$tree"; done
  sanitizer_reports "$reports"
  use_db postgres
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan:suppressions=$ROOT/tests/sanitizers/tsan.supp"
  stage "ThreadSanitizer unit tests (pool, server, budgets, event-loop handlers, driver with threads)"
  "$dir/unit_tests" --gtest_brief=1 \
    --gtest_filter='DbPool*:Server*:Budget*:HttpLoopTask*:DbIntegration*:*GcsStandIn.Concurrent*'
  no_reports "$reports"
  stage "ThreadSanitizer API tests on postgres (shutdown, slow clients, concurrent votes)"
  TALLIROW_BIN="$ROOT/$dir/tallirow" /usr/bin/python3 -m pytest -q -p no:cacheprovider \
    tests/api/test_shutdown.py tests/api/test_slow_clients.py \
    "tests/api/test_vote.py::test_one_vote_per_address_across_two_processes" \
    "tests/api/test_vote.py::test_parallel_votes_never_lose_a_count"
  no_reports "$reports"
  unset TSAN_OPTIONS
}

run_fuzz() {
  stage "fuzz build"
  build fuzz
  stage "fuzz smoke (every target 10 s)"
  ./scripts/fuzz.sh -t 10 -j "$(nproc)"
}

run_deploy() {
  build_main --target tallirow >/dev/null
  stage "deployment tests"
  # Tests that need the shared PostgreSQL (behind PgBouncer) take it from TEST_DB_*.
  use_db postgres
  TALLIROW_BIN="$ROOT/$BUILD/tallirow" /usr/bin/python3 -m pytest tests/deploy -q \
    -p no:cacheprovider
  # The metrics read back through Prometheus on the other database too.
  use_db mysql
  TALLIROW_BIN="$ROOT/$BUILD/tallirow" /usr/bin/python3 -m pytest tests/deploy/test_metrics.py \
    -q -p no:cacheprovider
}

run_package() {
  stage "package build (a clean clone, Debian's flags)"
  ./scripts/package.sh build/package
  stage "package tests (lintian, install, serve, purge)"
  # The man page's test reads the settings table from the tree's own build.
  build_main --target tallirow >/dev/null
  use_db postgres
  TALLIROW_PACKAGE_DIR="$ROOT/build/package" TALLIROW_BIN="$ROOT/$BUILD/tallirow" \
    /usr/bin/python3 -m pytest tests/package -q -p no:cacheprovider
}

run_soak() {
  build_main --target tallirow >/dev/null
  for kind in postgres mysql; do
    stage "soak on $kind (30 s)"
    TALLIROW_BIN="$ROOT/$BUILD/tallirow" /usr/bin/python3 bench/soak.py --db "$kind" \
      --duration 30 --warmup 10
  done
}

run_bench() {
  build_main --target tallirow >/dev/null
  stage "benchmark smoke"
  BENCH_BIN="$ROOT/$BUILD/tallirow" ./bench/run.sh --smoke
}

for s in "${STAGES[@]}"; do
  case "$s" in
    main | deploy | package | asan | tsan | fuzz | soak | bench) "run_$s" ;;
    *) echo "unknown stage $s (main deploy package asan tsan fuzz soak bench)" >&2 && exit 2 ;;
  esac
done
stage ""
echo "== stage times"
printf '%s\n' "${TIMES[@]}"
echo "$(printf '%5d s' "$SECONDS")  total"
