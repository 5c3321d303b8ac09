/*
 * Exercises a queue that takes over open files, closes them and passes each one's outcome to a
 * callback. Both tests build files with written() and move them into add() with a callback, and
 * finish() then waits for the work and reports any failure. closedEverywhere() checks from outside
 * the queue that a file's handle is gone. One test runs many files through, the other shows how a
 * failure sticks.
 */
#include "common/files/flush_queue.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/base/text.h"
#include "tests/support/scratch.h"

namespace qd {
namespace {

// Whether nobody holds `path` open: a handle that shares nothing opens only then.
bool closedEverywhere(const std::string& path) {
  const HANDLE h = CreateFileW(toWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A missing file also ends here, because OPEN_EXISTING creates nothing.
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

// The file comes back still open, so closing it is left to whoever takes it.
File written(const std::string& path, std::string_view content) {
  auto file = File::create(path);
  EXPECT_TRUE(file.has_value());
  EXPECT_TRUE(file->writeAt(0, content).has_value());
  return std::move(*file);
}

TEST(FlushQueue, HandsEveryFileClosedToItsThenAndFinishWaitsForAll) {
  test::ScratchDir dir;
  std::mutex mutex;
  std::set<std::string> closedAtThen;
  {
    FlushQueue queue;
    for (int i = 0; i < 150; ++i) {  // more than the queue holds at once
      const std::string path = dir / ("f" + std::to_string(i) + ".xml");
      // The callback copies path because the loop's string dies with each pass, while the callback
      // may run as late as finish().
      ASSERT_TRUE(queue
                      .add(written(path, "<cfdi " + std::to_string(i) + "/>"),
                           [&, path](const Status& flushed) -> Status {
                             EXPECT_TRUE(flushed.has_value());
                             const bool closed = closedEverywhere(path);
                             std::lock_guard lock(mutex);
                             if (closed) closedAtThen.insert(path);
                             return {};
                           })
                      .has_value());
    }
    ASSERT_TRUE(queue.finish().has_value());
    EXPECT_EQ(closedAtThen.size(), 150u);  // every then ran, each after its file was closed
  }
  for (int i = 0; i < 150; ++i) {
    EXPECT_EQ(test::readText(dir / ("f" + std::to_string(i) + ".xml")), "<cfdi " + std::to_string(i) + "/>");
  }
}

TEST(FlushQueue, TheFirstFailureIsKeptAndEveryLaterFileIsToldOfIt) {
  test::ScratchDir dir;
  FlushQueue queue;
  // The error comes from the callback itself, and finish() reports it as the queue's.
  ASSERT_TRUE(queue.add(written(dir / "a", "a"), [](const Status&) { return fail("no se movió a"); }).has_value());
  ASSERT_EQ(queue.finish().error().text, "no se movió a");

  // Later files are closed unflushed and their then hears the failure, which add() returns.
  std::vector<std::string> heard;
  const Status added = queue.add(written(dir / "b", "b"), [&](const Status& flushed) -> Status {
    heard.push_back(flushed ? "ok" : flushed.error().text);
    return flushed;
  });
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().text, "no se movió a");
  // No finish() came before this: the callback has already run, exactly once, when add() returns.
  EXPECT_EQ(heard, std::vector<std::string>{"no se movió a"});
  EXPECT_TRUE(closedEverywhere(dir / "b"));
  EXPECT_EQ(queue.finish().error().text, "no se movió a");
}

}  // namespace
}  // namespace qd
