// File-system events on real files in a scratch folder: the ways editors save, what is not
// reported, bursts, and nothing arriving once a stream is gone. The main run loop is driven by
// hand on the test's thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/fsevents.h"
#include "test_support.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;

struct Calls {
  std::vector<std::vector<std::string>> paths;  // one entry per callback
};

void record(FSEventStreamRef, void* info, const std::vector<std::string>& changed) {
  static_cast<Calls*>(info)->paths.push_back(changed);
}

// Runs the main run loop until `count` callbacks have arrived or a generous bound passes.
void runUntilCalls(const Calls& calls, size_t count) {
  NSRunLoop* loop = NSRunLoop::mainRunLoop();
  const double limit = monotonicSeconds() + 10;
  while (calls.paths.size() < count && monotonicSeconds() < limit) {
    loop->runPending();
    if (calls.paths.size() < count) loop->waitForWork(0.05);
  }
}

// A started stream that follows `paths` and reports into `calls`; null when it cannot be had.
FSEventStreamRef follow(Calls& calls, const std::vector<std::string>& paths, double latency,
                        std::string* reason = nullptr) {
  FSEventStreamRef stream = FSEventStreamCreate(&record, &calls, paths, latency, reason);
  if (stream != nullptr && !FSEventStreamStart(stream)) {
    FSEventStreamRelease(stream);
    return nullptr;
  }
  return stream;
}

void replaceByRename(const std::string& path, const std::string& contents) {
  writeFile(path + ".saving", contents);
  std::filesystem::rename(path + ".saving", path);
}

TEST(FSEventStream, EveryWayAnEditorSavesIsReportedAndNeighboursAreNot) {
  struct Case {
    const char* name;
    bool throughLink;  // the followed path is a symbolic link to the file in another folder
    std::function<void(const std::string& file)> save;
  };
  const Case cases[] = {
      {"written in place", false, [](const std::string& f) { writeFile(f, "two"); }},
      {"replaced by rename", false, [](const std::string& f) { replaceByRename(f, "two"); }},
      {"removed, then written anew", false,
       [](const std::string& f) {
         std::filesystem::remove(f);
         writeFile(f, "two");
       }},
      {"old one renamed away, new one renamed in", false,
       [](const std::string& f) {
         std::filesystem::rename(f, f + "~");
         replaceByRename(f, "two");
       }},
      {"written through a link", true, [](const std::string& f) { writeFile(f, "two"); }},
      {"link's target replaced by rename", true,
       [](const std::string& f) {
         replaceByRename(std::filesystem::read_symlink(f).string(), "two");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string file = dir / "work/wave.plist";
    writeFile(file, "one");
    if (c.throughLink) {
      std::filesystem::create_directories(dir / "links");
      std::filesystem::create_symlink(file, dir / "links/wave.plist");
      file = dir / "links/wave.plist";
    }
    // A second followed file marks where the changes before the save end: everything the
    // kernel reported up to it arrives with it or before it.
    const std::string marker = dir / "work/marker";
    writeFile(marker, "one");
    Calls calls;
    std::string reason;
    FSEventStreamRef stream = follow(calls, {file, marker}, 0.01, &reason);
    ASSERT_NE(stream, nullptr) << reason;
    writeFile(dir / "work/neighbour.plist", "two");
    replaceByRename(dir / "work/other.plist", "two");
    writeFile(marker, "two");
    runUntilCalls(calls, 1);
    ASSERT_EQ(calls.paths.size(), 1u);
    EXPECT_EQ(calls.paths[0], std::vector<std::string>{marker}) << "a neighbour was reported";
    c.save(file);
    runUntilCalls(calls, 2);
    FSEventStreamRelease(stream);
    ASSERT_GE(calls.paths.size(), 2u) << "the save was not reported";
    for (size_t i = 1; i < calls.paths.size(); ++i)
      EXPECT_EQ(calls.paths[i], std::vector<std::string>{file});
  }
}

TEST(FSEventStream, OneSaveInSeveralStepsIsOneCall) {
  TempDir dir;
  const std::string file = dir / "wave.plist";
  writeFile(file, "one");
  Calls calls;
  FSEventStreamRef stream = follow(calls, {file}, 0.5);
  ASSERT_NE(stream, nullptr);
  // A backup made by renaming, the new text written beside and renamed in.
  std::filesystem::rename(file, file + "~");
  replaceByRename(file, "two");
  runUntilCalls(calls, 1);
  // The next save is the second call: a burst split in two would have made it the third.
  writeFile(file, "three");
  runUntilCalls(calls, 2);
  FSEventStreamRelease(stream);
  EXPECT_EQ(calls.paths.size(), 2u);
}

TEST(FSEventStream, AStreamReleasedRightAfterAChangeCallsNothing) {
  TempDir dir;
  const std::string file = dir / "wave.plist";
  writeFile(file, "one");
  Calls released, sentinel;
  FSEventStreamRef stream = follow(released, {file}, 0);
  FSEventStreamRef witness = follow(sentinel, {file}, 0);
  ASSERT_TRUE(stream && witness);
  writeFile(file, "two");
  // Until a report of the change waits on the main run loop: often the released stream's too.
  NSRunLoop::mainRunLoop()->waitForWork(10);
  FSEventStreamRelease(stream);
  runUntilCalls(sentinel, 1);
  FSEventStreamRelease(witness);
  EXPECT_EQ(sentinel.paths.size(), 1u);
  EXPECT_TRUE(released.paths.empty());
}

TEST(FSEventStream, AFolderThatGoesReportsItsFiles) {
  TempDir dir;
  const std::string file = dir / "work/wave.plist";
  writeFile(file, "one");
  Calls calls;
  FSEventStreamRef stream = follow(calls, {file}, 0.01);
  ASSERT_NE(stream, nullptr);
  std::filesystem::rename(dir / "work", dir / "elsewhere");
  runUntilCalls(calls, 1);
  FSEventStreamRelease(stream);
  ASSERT_EQ(calls.paths.size(), 1u);
  EXPECT_EQ(calls.paths[0], std::vector<std::string>{file});
}

TEST(FSEventStream, NothingToWatchGivesNoStreamAndSaysWhy) {
  TempDir dir;
  Calls calls;
  std::string reason;
  EXPECT_EQ(FSEventStreamCreate(&record, &calls, {dir / "missing/wave.plist"}, 0, &reason),
            nullptr);
  EXPECT_NE(reason.find(dir / "missing"), std::string::npos) << reason;
  EXPECT_EQ(FSEventStreamCreate(&record, &calls, {}, 0, &reason), nullptr);
  // One folder that can be watched is enough.
  writeFile(dir / "wave.plist", "one");
  FSEventStreamRef stream =
      FSEventStreamCreate(&record, &calls, {dir / "missing/a", dir / "wave.plist"}, 0);
  EXPECT_NE(stream, nullptr);
  FSEventStreamRelease(stream);
  FSEventStreamRelease(nullptr);
}

}  // namespace
