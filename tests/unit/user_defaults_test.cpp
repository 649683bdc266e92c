/*
 * Checks the plist-backed settings store from the outside: values set on an NSUserDefaults object
 * must come back unchanged from a fresh object on the same file, whether saved by synchronize, by
 * the writer thread after the write delay, or by destruction. Each test gets a private scratch
 * folder from the fixture, and every store in it is opened on an explicit path. Unreadable files
 * must be moved aside under a name containing ".damaged-", leaving the store empty. pathForDomain
 * is driven through HOME, XDG_CONFIG_HOME and the password database. Separate processes cover the
 * standard store saved at exit and a writer killed in mid-write.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "platform/foundation.h"

// The spawned tool gets this process's current environment, so the variables a ScopedEnv sets also
// reach it.
extern char** environ;

namespace {

namespace fs = std::filesystem;

class UserDefaultsTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, so the buffer holds the new folder's name afterwards; if
  // the ASSERT fails the test body does not run. path_ is only a name, and no file exists there
  // yet.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zz-defaults-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/org.example.player.plist";
  }
  // Removes the scratch folder and everything in it, including any copies the store set aside.
  void TearDown() override { fs::remove_all(dir_); }

  void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Only the top level of the scratch folder is searched, because set-aside copies are expected
  // next to the store's file.
  std::vector<std::string> damagedFiles() {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path().filename().string().find(".damaged-") != std::string::npos)
        found.push_back(entry.path().string());
    return found;
  }

  std::string dir_;
  std::string path_;
};

// isEqual treats YES, 1 and 1.0 alike; a store that turned one into another would still pass.
void expectSameTypes(const Value& a, const Value& b, const std::string& where) {
  // The recursion compares element by element. The loop condition re-tests isArray, so for any
  // non-array it runs zero times; dictionaries are walked through a's keys.
  ASSERT_EQ(a.type(), b.type()) << where;
  for (size_t i = 0; i < a.count() && a.isArray(); ++i)
    expectSameTypes(a.objectAtIndex(i), b.objectAtIndex(i), where + "[" + std::to_string(i) + "]");
  if (a.isDictionary())
    for (const auto& [key, item] : *a.dictionaryPtr())
      expectSameTypes(item, b.objectForKey(key), where + "." + key);
}

// Every case goes into one store under its own name, and the store is synchronized and closed. A
// second instance then has to read everything back from disk.
TEST_F(UserDefaultsTest, EveryPropertyListTypeSurvivesAnotherInstance) {
  struct Case {
    const char* name;
    Value value;
  };
  const Case cases[] = {
      {"yes", Value::boolean(true)},
      {"no", Value::boolean(false)},
      {"zero", Value::integer(0)},
      {"negative", Value::integer(-1)},
      {"largest", Value::integer(INT64_MAX)},
      {"smallest", Value::integer(INT64_MIN)},
      {"real", Value::real(0.1)},
      {"whole real", Value::real(2.0)},
      {"huge real", Value::real(-2.5e300)},
      {"empty string", Value::string("")},
      {"markup string", Value::string("<key>&amp; \"quoted\" ü ✓ 😀\n  tabs\t")},
      {"empty data", Value::data({})},
      {"data", Value::data({0, 1, 0xff, 0, 0x80})},
      {"empty array", Value::array({})},
      {"empty dictionary", Value::dictionary({})},
      {"nested", Value::array({Value::integer(1), Value::real(1.5), Value::boolean(true),
                               Value::dictionary({{"inner", Value::array({Value::string("x")})},
                                                  {"", Value::data({7})}})})},
  };
  {
    NSUserDefaults first(path_);
    for (const Case& c : cases) first.setObject(c.value, c.name);
    ASSERT_TRUE(first.synchronize());
  }
  NSUserDefaults second(path_);
  // The case names are all distinct, so an exact count also rules out keys that should not be
  // there.
  EXPECT_EQ(second.dictionaryRepresentation().count(), std::size(cases));
  for (const Case& c : cases) {
    Value read = second.objectForKey(c.name);
    EXPECT_TRUE(read.isEqual(c.value)) << c.name << ": " << read.description();
    expectSameTypes(read, c.value, c.name);
  }
}

// Both ways of removing a key must also remove it from the file. The first synchronize puts "gone"
// on disk, so the second one has to actively drop it.
TEST_F(UserDefaultsTest, RemovedKeysStayRemoved) {
  struct Case {
    const char* name;
    void (*remove)(NSUserDefaults&, const char*);
  };
  const Case cases[] = {
      {"removeObjectForKey", [](NSUserDefaults& d, const char* k) { d.removeObjectForKey(k); }},
      {"setObject null", [](NSUserDefaults& d, const char* k) { d.setObject(Value(), k); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case without a file, so one case cannot see what the other case wrote.
    fs::remove(path_);
    {
      NSUserDefaults d(path_);
      d.setObject(Value::integer(1), "gone");
      d.setObject(Value::integer(2), "kept");
      ASSERT_TRUE(d.synchronize());
      c.remove(d, "gone");
      EXPECT_TRUE(d.objectForKey("gone").isNull());
      ASSERT_TRUE(d.synchronize());
    }
    NSUserDefaults reopened(path_);
    EXPECT_TRUE(reopened.objectForKey("gone").isNull());
    EXPECT_EQ(reopened.objectForKey("kept").intValue(), 2);
  }
}

// Polls for a change reaching the disk; the bound is generous, the write is expected within
// writeDelay.
bool fileEventuallyHolds(const std::string& path, const char* key, int64_t value) {
  // Rereads and parses the whole file every 10 ms until the value matches. It gives up and returns
  // false after 5 seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (propertyListFromFile(path).objectForKey(key).longLongValue() == value) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// No synchronize is called here, so only the writer thread, woken by the 20 ms write delay, can
// put the changes on disk.
TEST_F(UserDefaultsTest, ChangesReachTheDiskWithoutSynchronize) {
  NSUserDefaults d(path_);
  d.setWriteDelay(0.02);
  d.setObject(Value::integer(1), "volume");
  EXPECT_TRUE(fileEventuallyHolds(path_, "volume", 1));
  // The writer thread must keep serving changes after its first write.
  d.setObject(Value::integer(2), "volume");
  EXPECT_TRUE(fileEventuallyHolds(path_, "volume", 2));
  d.removeObjectForKey("volume");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Waits for the removal to land. A file that cannot be read could also count as empty, which is
  // why the next line also checks that it parses as a dictionary.
  while (propertyListFromFile(path_).count() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(propertyListFromFile(path_).isDictionary());
  EXPECT_EQ(propertyListFromFile(path_).count(), 0u);
}

TEST_F(UserDefaultsTest, DestructionWritesWhatIsStillPending) {
  {
    NSUserDefaults d(path_);
    // An hour-long delay means the writer thread cannot have saved the change before the block
    // ends, so only the destructor can save it.
    d.setWriteDelay(3600);
    d.setObject(Value::string("last words"), "note");
  }
  EXPECT_EQ(propertyListFromFile(path_).objectForKey("note").stringValue(), "last words");
}

// Each case writes unreadable or wrongly shaped contents. Opening the store must then give an
// empty store, one set-aside copy with exactly those bytes, and nothing left at the original path.
// The next synchronize must write a new dictionary there.
TEST_F(UserDefaultsTest, DamagedFileIsKeptAsideAndTheStoreStartsEmpty) {
  struct Case {
    const char* name;
    std::string contents;
  };
  const Case cases[] = {
      {"text", "volume = 3\n"},
      {"empty file", ""},
      {"truncated", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>"},
      {"array at the top",
       "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>1</integer></array>"
       "</plist>"},
      {"string at the top",
       "<?xml version=\"1.0\"?><plist version=\"1.0\"><string>x</string>"
       "</plist>"},
      {"binary header only", std::string("bplist00", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears copies from earlier cases so that exactly one new copy can be required.
    for (const std::string& old : damagedFiles()) fs::remove(old);
    writeFile(path_, c.contents);

    NSUserDefaults d(path_);
    EXPECT_EQ(d.dictionaryRepresentation().count(), 0u);
    std::vector<std::string> aside = damagedFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), c.contents);
    EXPECT_FALSE(fs::exists(path_));

    d.setObject(Value::integer(7), "fresh");
    ASSERT_TRUE(d.synchronize());
    Value written = propertyListFromFile(path_);
    ASSERT_TRUE(written.isDictionary());
    EXPECT_EQ(written.count(), 1u);
    EXPECT_EQ(written.objectForKey("fresh").intValue(), 7);
  }
}

// Two damaged files opened one right after the other must get different set-aside names, or the
// second copy would overwrite the first.
TEST_F(UserDefaultsTest, TwoDamagedFilesInOneSecondAreBothKept) {
  writeFile(path_, "first");
  { NSUserDefaults d(path_); }
  writeFile(path_, "second");
  { NSUserDefaults d(path_); }
  std::vector<std::string> aside = damagedFiles();
  ASSERT_EQ(aside.size(), 2u);
  std::set<std::string> contents = {readFile(aside[0]), readFile(aside[1])};
  EXPECT_EQ(contents, (std::set<std::string>{"first", "second"}));
}

class ScopedEnv {
 public:
  // Saves the current value, or records that the variable was unset, before changing it. A null
  // value unsets the variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Puts back the saved value, or unsets the variable if it was unset before. name_ is kept as a
  // raw pointer, so the string it points to must outlive the object.
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(UserDefaultsTest, PathForDomainFollowsXdgConfigHome) {
  // The fallback is HOME's .config folder plus the zidazuvad folder, which is used whenever
  // XDG_CONFIG_HOME is unset, empty or relative.
  std::string fallback = NSHomeDirectory() + "/.config/zidazuvad/";
  struct Case {
    const char* name;
    const char* xdg;  // null: unset
    std::string domain;
    std::string expected;
  };
  const Case cases[] = {
      {"unset", nullptr, "org.example.a", fallback + "org.example.a.plist"},
      {"empty", "", "org.example.a", fallback + "org.example.a.plist"},
      {"relative is ignored", "conf", "org.example.a", fallback + "org.example.a.plist"},
      {"absolute", "/srv/conf", "org.example.a", "/srv/conf/zidazuvad/org.example.a.plist"},
      {"slash in the domain stays inside", "/srv/conf", "../../etc/x",
       "/srv/conf/zidazuvad/.._.._etc_x.plist"},
  };
  for (const Case& c : cases) {
    // Declared inside the loop body, so the variable is restored at the end of each case.
    ScopedEnv env("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(NSUserDefaults::pathForDomain(c.domain), c.expected) << c.name;
  }
}

// Without a usable HOME the settings go where the user's entry in the password database says,
// never to the root of the file system.
TEST_F(UserDefaultsTest, WithoutHomeThePasswordDatabaseSaysWhereSettingsGo) {
  const passwd* me = getpwuid(getuid());
  ASSERT_NE(me, nullptr);
  // The expected fallback is built from the password database's home folder for the current user.
  const std::string own = stringByAppendingPathComponent(me->pw_dir, ".config/zidazuvad/d.plist");
  struct Case {
    const char* name;
    const char* home;  // null: unset
    const char* xdg;
    std::string expected;
  } cases[] = {
      {"HOME set", "/home/someone", nullptr, "/home/someone/.config/zidazuvad/d.plist"},
      {"HOME unset", nullptr, nullptr, own},
      {"HOME empty", "", nullptr, own},
      {"HOME relative", "someone", nullptr, own},
      {"HOME unset, XDG_CONFIG_HOME set", nullptr, "/srv/conf", "/srv/conf/zidazuvad/d.plist"},
  };
  for (const Case& c : cases) {
    // Both variables are set per case and restored in reverse order when the iteration ends.
    ScopedEnv home("HOME", c.home);
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(NSUserDefaults::pathForDomain("d"), c.expected) << c.name;
  }
}

// A user with neither HOME nor an entry in the password database (a container started with an
// arbitrary user id) keeps the settings in memory: nothing is written anywhere.
TEST_F(UserDefaultsTest, WithNoHomeAtAllNothingIsWritten) {
  // Only root can switch to a user id that has no entry. The search starts at 54321 and counts
  // upward to the first id without one.
  if (geteuid() != 0) GTEST_SKIP() << "becoming a user without an entry needs root";
  uid_t stranger = 54321;
  while (getpwuid(stranger)) ++stranger;
  // The user change happens in a child so that this test process keeps its own ids. The child
  // reports through its exit code: 2 means the id change failed, 3 means a path came back, 4 means
  // the store misbehaved, and 0 means success.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    unsetenv("HOME");
    unsetenv("XDG_CONFIG_HOME");
    if (setgid(stranger) != 0 || setuid(stranger) != 0) _exit(2);
    const std::string path = NSUserDefaults::pathForDomain("d");
    if (!path.empty()) _exit(3);
    NSUserDefaults d(path);
    d.setObject(Value::integer(1), "k");
    // With no path, synchronize must report NO because nothing is written, yet the value must
    // still be readable from memory.
    _exit(!d.synchronize() && d.objectForKey("k").intValue() == 1 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 3: a path was made up without a home.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Constructing the store must not create any folder; the whole nested chain has to appear only
// when the first synchronize writes.
TEST_F(UserDefaultsTest, FolderIsCreatedOnFirstWrite) {
  std::string config = dir_ + "/not/yet/there";
  ScopedEnv env("XDG_CONFIG_HOME", config.c_str());
  NSUserDefaults d(NSUserDefaults::pathForDomain("org.example.player"));
  EXPECT_FALSE(fs::exists(config));
  d.setObject(Value::boolean(true), "seen");
  ASSERT_TRUE(d.synchronize());
  EXPECT_TRUE(propertyListFromFile(config + "/zidazuvad/org.example.player.plist")
                  .objectForKey("seen")
                  .boolValue());
}

// The parent of the store's path is a plain file, so no folder can be made there and the write has
// to fail.
TEST_F(UserDefaultsTest, SynchronizeSaysNoWhenTheFileCannotBeWritten) {
  writeFile(dir_ + "/plain-file", "x");
  NSUserDefaults d(dir_ + "/plain-file/inside.plist");
  d.setObject(Value::integer(1), "k");
  EXPECT_FALSE(d.synchronize());
  EXPECT_EQ(d.objectForKey("k").intValue(), 1);  // kept in memory for a later attempt
}

// Each case first stores a string and then tries a value that is not a property list. A refused
// value must leave the earlier string in place, both in memory and in the reopened file. A null
// inside an array is refused even though a null at the top level removes the key.
TEST_F(UserDefaultsTest, ValuesThatAreNoPropertyListAreRefused) {
  struct Case {
    const char* name;
    Value value;
  };
  const Case cases[] = {
      {"point", Value::point({1, 2})},
      {"size", Value::size({3, 4})},
      {"rect", Value::rect(NSMakeRect(0, 0, 5, 6))},
      {"color", Value::color({1, 0, 0, 1})},
      {"image", Value::image({1, 1, {0, 0, 0, 255}})},
      {"event", Value::event({})},
      {"point in an array", Value::array({Value::integer(1), Value::point({1, 2})})},
      {"color deep in a dictionary",
       Value::dictionary({{"a", Value::dictionary({{"b", Value::color({})}})}})},
      {"null in an array", Value::array({Value()})},
  };
  NSUserDefaults d(path_);
  for (const Case& c : cases) {
    d.setObject(Value::string("before"), c.name);
    d.setObject(c.value, c.name);
    EXPECT_EQ(d.objectForKey(c.name).stringValue(), "before") << c.name;
  }
  ASSERT_TRUE(d.synchronize());
  NSUserDefaults reopened(path_);
  for (const Case& c : cases)
    EXPECT_EQ(reopened.objectForKey(c.name).stringValue(), "before") << c.name;
}

// Four threads each write only their own keys, so each thread can check that its main key reads
// back as the value it just set. A 1 ms write delay keeps the writer thread saving while the
// setters run.
TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
  constexpr int kThreads = 4, kRounds = 300;
  {
    NSUserDefaults d(path_);
    d.setWriteDelay(0.001);  // keep the writer thread busy while the setters run
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&d, t] {
        std::string key = "thread" + std::to_string(t);
        for (int i = 1; i <= kRounds; ++i) {
          d.setObject(Value::integer(i), key);
          // The side keys cycle through the suffixes .0 to .6, and every 50th round removes the
          // side key it has just set.
          d.setObject(Value::integer(i), key + "." + std::to_string(i % 7));
          if (i % 50 == 0) d.removeObjectForKey(key + "." + std::to_string(i % 7));
          if (i % 97 == 0) {
            EXPECT_TRUE(d.synchronize());
          }
          EXPECT_EQ(d.dictionaryRepresentation().objectForKey(key).intValue(), i);
        }
      });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(d.synchronize());
  }
  NSUserDefaults reopened(path_);
  for (int t = 0; t < kThreads; ++t) {
    std::string key = "thread" + std::to_string(t);
    EXPECT_EQ(reopened.objectForKey(key).intValue(), kRounds) << key;
    // 300 % 50 == 0 removed the entry of 300 % 7 == 6 last; 299 % 7 == 5 was the one before.
    EXPECT_TRUE(reopened.objectForKey(key + ".6").isNull());
    // 299 is not a multiple of 50, so the .5 entry was never removed after that round.
    EXPECT_EQ(reopened.objectForKey(key + ".5").intValue(), 299);
  }
}

// The helper tool's location is derived from the ZZ_BIN_DIR build setting.
const std::string kWriterTool = ZZ_BIN_DIR "/../tests/bin/defaults_writer";

// The tool's own path goes in as argv[0]. args is taken by value, so the pointers from data() stay
// valid until posix_spawn returns. A failed spawn gives -1.
pid_t startWriterTool(std::vector<std::string> args) {
  args.insert(args.begin(), kWriterTool);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, kWriterTool.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  return pid;
}

class UserDefaultsProcessTest : public UserDefaultsTest {
 protected:
  void SetUp() override {
    UserDefaultsTest::SetUp();
    // Fails every test of this fixture up front if the helper tool cannot be executed.
    ASSERT_EQ(access(kWriterTool.c_str(), X_OK), 0)
        << kWriterTool << " is missing: build the whole project";
  }
};

// Each case runs the tool in --standard mode with its own XDG_CONFIG_HOME. Where a case has a
// bundle, the tool is given a folder named Aurora containing the given Info.plist. Exactly one
// file must appear, named after the identifier if there is one, otherwise after the folder's
// executable name, otherwise after the tool itself.
TEST_F(UserDefaultsProcessTest, StandardStoreIsNamedForTheMainBundleAndSavedAtExit) {
  struct Case {
    const char* name;
    const char* info;  // Info.plist's dictionary body; null: no bundle, the tool's own folder
    const char* file;
  };
  const Case cases[] = {
      {"identifier", "<key>CFBundleIdentifier</key><string>org.example.aurora</string>",
       "org.example.aurora.plist"},
      {"no identifier: the executable's name", "<key>CFBundleName</key><string>x</string>",
       "Aurora.plist"},
      {"empty identifier: the executable's name", "<key>CFBundleIdentifier</key><string></string>",
       "Aurora.plist"},
      {"no bundle: the running program's name", nullptr, "defaults_writer.plist"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string config = dir_ + "/config" + std::to_string(i);
    ScopedEnv env("XDG_CONFIG_HOME", config.c_str());
    std::vector<std::string> args = {"--standard"};
    if (c.info) {
      std::string bundle = dir_ + "/bundle" + std::to_string(i) + "/Aurora";
      fs::create_directories(bundle);
      writeFile(bundle + "/Info.plist",
                std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>") + c.info +
                    "</dict></plist>");
      args.push_back(bundle);
    }
    pid_t pid = startWriterTool(args);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    std::vector<std::string> written;
    std::error_code missing;
    // The error_code form makes a missing folder give an empty list instead of throwing, so the
    // comparison reports what is missing.
    for (const auto& entry : fs::directory_iterator(config + "/zidazuvad", missing))
      written.push_back(entry.path().filename().string());
    EXPECT_EQ(written, std::vector<std::string>{c.file});
    // The change waited for an hour-long write delay: only the exit could have saved it.
    EXPECT_TRUE(propertyListFromFile(config + "/zidazuvad/" + c.file)
                    .objectForKey("savedAtExit")
                    .boolValue());
  }
}

// The payload the defaults_writer tool stores with each generation.
std::string writerPayloadFor(int64_t generation) {
  // Repeats "generation N;" until the payload is at least 6000 characters long. For N = 3 each
  // unit has 13 characters, so the loop stops after 462 units at 6006 characters.
  std::string unit = "generation " + std::to_string(generation) + ";";
  std::string payload;
  while (payload.size() < 6000) payload += unit;
  return payload;
}

// Kills the tool 40 times at random moments up to 30 ms after it starts, using a fixed seed so
// that failures repeat. Every file left behind must parse, must pair a generation with that same
// generation's payload (a mixed file would not), and may not go back to an earlier generation than
// the previous run left. No set-aside copy may appear.
TEST_F(UserDefaultsProcessTest, KilledWriterNeverLeavesADamagedOrMixedFile) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> delayMicros(0, 30000);
  int64_t seen = 0;
  for (int run = 0; run < 40; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    pid_t pid = startWriterTool({path_});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own, status " << status;

    // Skipping is allowed only until a file has been seen once; after that every run must find a
    // readable file.
    if (seen == 0 && !fs::exists(path_)) continue;  // killed before its first write
    std::string error;
    Value stored = propertyListFromFile(path_, &error);
    ASSERT_TRUE(stored.isDictionary()) << error;
    int64_t generation = stored.objectForKey("generation").longLongValue();
    EXPECT_GE(generation, seen);
    EXPECT_EQ(stored.objectForKey("payload").stringValue(), writerPayloadFor(generation));
    seen = generation;
  }
  EXPECT_GT(seen, 0) << "no run got as far as one write";
  EXPECT_TRUE(damagedFiles().empty());
}

}  // namespace
