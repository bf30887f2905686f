#!/usr/bin/env bash
# Installs everything, builds, and runs every test: the unit tests once, the API tests
# once against PostgreSQL and once against MariaDB.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

BUILD=build/ci
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"

./scripts/db.sh start postgres
./scripts/db.sh start mariadb

export TALLIROW_BIN="$PWD/$BUILD/tallirow"
for kind in postgres mysql; do
  port=5432
  [[ $kind == mysql ]] && port=3306
  export TEST_DB_KIND="$kind" TEST_DB_HOST=127.0.0.1 TEST_DB_PORT=$port TEST_DB_USER=tallirow \
    TEST_DB_PASSWORD=tallirow TEST_DB_NAME=tallirow_test
  ./scripts/db.sh reset "$kind" tallirow_test >/dev/null
  echo "== Driver tests on $kind"
  "$BUILD/unit_tests" --gtest_filter='DbIntegration*' --gtest_brief=1
  echo "== API tests on $kind"
  /usr/bin/python3 -m pytest tests/api -q -p no:cacheprovider
done
