/*
 * Checks the reader that cuts .env input into lines, and the helpers that split a line at its
 * equals sign and set a variable. The reader pulls bytes through a callback, so a lambda can take
 * the place of the file and choose the read sizes or fail. Next returns nothing both at the end of
 * input and on failure; error tells the two apart.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/env_reader.h"

namespace {

struct Outcome {
  std::vector<std::string> lines;
  std::optional<std::string> error;
};

// Reads `data` handing the reader at most `chunk` bytes per call, as a slow pipe would.
Outcome ReadAll(const std::string& data, std::size_t chunk) {
  std::size_t pos = 0;
  common::EnvLineReader reader([&](char* buf, std::size_t cap) -> common::Result<std::size_t> {
    // Once all data is handed out n is 0, which the reader takes as the end of input.
    const std::size_t n = std::min({cap, chunk, data.size() - pos});
    std::memcpy(buf, data.data() + pos, n);
    pos += n;
    return n;
  });
  Outcome out;
  while (auto line = reader.Next()) out.lines.emplace_back(*line);
  out.error = reader.error();
  return out;
}

TEST(EnvLineReaderTest, SameLinesWhateverTheReadSize) {
  // Only one carriage return is removed before a line feed, so the third line keeps its other one.
  // The fourth line has 65,535 bytes, the longest accepted.
  const std::string data = "a=1\r\n\nb\r\r\n" + std::string(70000, 'z').substr(0, 65535) + "\nc";
  for (std::size_t chunk : {1, 7, 4096, 1 << 20}) {
    const Outcome got = ReadAll(data, chunk);
    ASSERT_EQ(got.lines.size(), 5u) << chunk;
    EXPECT_EQ(got.lines[0], "a=1");
    EXPECT_EQ(got.lines[1], "");
    EXPECT_EQ(got.lines[2], "b\r");
    EXPECT_EQ(got.lines[3].size(), 65535u);
    EXPECT_EQ(got.lines[4], "c");
    EXPECT_EQ(got.error, std::nullopt);
  }
}

TEST(EnvLineReaderTest, LongLineIsAnErrorAfterTheLinesBeforeIt) {
  // One byte over the limit ends the reading, so b is never returned.
  const Outcome got = ReadAll("a\n" + std::string(65536, 'z') + "\nb\n", 1000);
  EXPECT_EQ(got.lines, std::vector<std::string>{"a"});
  EXPECT_EQ(got.error, "bufio.Scanner: token too long");
}

TEST(EnvLineReaderTest, ReadFailureIsReported) {
  int calls = 0;
  common::EnvLineReader reader([&](char* buf, std::size_t) -> common::Result<std::size_t> {
    // The second read fails while "partial" still has no line feed, so that fragment is dropped
    // and not returned as a line.
    if (calls++ == 0) {
      std::memcpy(buf, "k=v\npartial", 11);
      return std::size_t{11};
    }
    return common::Error{"read .env: input/output error"};
  });
  EXPECT_EQ(reader.Next(), "k=v");
  EXPECT_EQ(reader.Next(), std::nullopt);
  EXPECT_EQ(reader.error(), "read .env: input/output error");
}

TEST(EnvLineTest, SplitsAtTheFirstEqualsSign) {
  using Pair = std::pair<std::string_view, std::string_view>;
  EXPECT_EQ(common::SplitEnvLine("K=a=b"), (Pair{"K", "a=b"}));
  EXPECT_EQ(common::SplitEnvLine("=v"), (Pair{"", "v"}));
  EXPECT_EQ(common::SplitEnvLine("K="), (Pair{"K", ""}));
  EXPECT_EQ(common::SplitEnvLine("# just a comment"), std::nullopt);
  EXPECT_FALSE(common::SetEnv("", "v"));
}

}  // namespace
