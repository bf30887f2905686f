#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace strict_tests {

// The test command sets TALLIROW_STRICT_TESTS=1: there a test must never pass by skipping.
inline bool Enabled() {
  const char* v = std::getenv("TALLIROW_STRICT_TESTS");
  return v != nullptr && std::string_view(v) == "1";
}

}  // namespace strict_tests

// A test that cannot run here (no database configured, a peer tool missing): a skip when run
// by hand, a failure under the test command.
#define SKIP_OR_FAIL_UNDER_TEST_COMMAND(why) \
  do {                                       \
    if (::strict_tests::Enabled()) {         \
      GTEST_FAIL() << (why);                 \
    } else {                                 \
      GTEST_SKIP() << (why);                 \
    }                                        \
  } while (0)
