/*
 * Puts chunks through a ChunkPipe and checks what its callback collects, once with every take
 * succeeding and once with the third failing. The callback's captured variables are read only
 * after finish() has returned.
 */
#include "common/net/chunk_pipe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qd {
namespace {

TEST(ChunkPipe, GivesEveryChunkInOrderAndLeavesAFreshBufferOfTheSameSize) {
  std::string received;
  int takes = 0;
  {
    ChunkPipe pipe(
        [&](std::string_view chunk) -> Status {
          received += chunk;
          ++takes;
          return {};
        },
        2);
    std::string expected, chunk;
    for (int i = 0; i < 200; ++i) {
      // Lengths cycle through 1 to 7 and letters through a to z, so a lost or swapped chunk shows:
      // i = 8 gives "ii".
      chunk.assign(static_cast<std::size_t>(1 + i % 7), static_cast<char>('a' + i % 26));
      // Recorded before put(), which may leave other contents in chunk.
      expected += chunk;
      const std::size_t size = chunk.size();
      ASSERT_TRUE(pipe.put(chunk).has_value());
      EXPECT_EQ(chunk.size(), size);
    }
    ASSERT_TRUE(pipe.finish().has_value());
    EXPECT_EQ(received, expected);
    EXPECT_EQ(takes, 200);
  }
}

TEST(ChunkPipe, TheFirstFailureStopsItAndIsWhatEveryLaterCallReturns) {
  std::vector<std::string> taken;
  ChunkPipe pipe(
      [&](std::string_view chunk) -> Status {
        taken.emplace_back(chunk);
        if (chunk == "3") return fail("no se pudo escribir");
        return {};
      },
      1);
  Status last;
  // The failure of "3" may surface only at a later put, hence up to 50 tries.
  for (int i = 1; i <= 50 && last; ++i) {
    std::string chunk = std::to_string(i);
    last = pipe.put(chunk);
  }
  ASSERT_FALSE(last.has_value());  // a later put learned of the failure
  EXPECT_EQ(last.error().text, "no se pudo escribir");
  EXPECT_EQ(pipe.finish().error().text, "no se pudo escribir");
  EXPECT_EQ(taken, (std::vector<std::string>{"1", "2", "3"}));  // nothing after it
}

}  // namespace
}  // namespace qd
