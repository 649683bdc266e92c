// The main run loop and the notification centre, driven by hand on the test's thread (the
// thread that started the process is the main thread).
#include <gtest/gtest.h>

#include <thread>

#include "platform/foundation.h"

namespace {

struct Recorder : objc_object {
  std::vector<std::string> calls;
};
// Records the selector name, with "+arg" when a non-null argument came along, so tests can tell
// apart two requests with the same selector.
void note(id self, SEL sel, id argument) {
  static_cast<Recorder*>(self)->calls.push_back(std::string(sel_getName(sel)) +
                                                (argument ? "+arg" : ""));
}
void observed(id self, SEL, const NSNotification* n) {
  static_cast<Recorder*>(self)->calls.push_back(n->name);
}
void setupRecorder(Class cls) {
  for (const char* name : {"first:", "second:", "third:"})
    class_addMethod(cls, sel_registerName(name), imp_cast(&note), "v@:@");
  class_addMethod(cls, sel_registerName("observed:"), imp_cast(&observed), "v@:@");
}
const RuntimeClass<Recorder> recorderClass("RunLoopTestRecorder", "NSObject", &setupRecorder);

// Runs the loop until `done` or a generous bound passes.
template <class F>
void runUntil(F done) {
  // Five seconds bound a hung test; each wait is capped at 0.1 s so done() is rechecked even when
  // runPending reports a far deadline.
  double limit = monotonicSeconds() + 5;
  while (!done() && monotonicSeconds() < limit) {
    double next = NSRunLoop::mainRunLoop()->runPending();
    if (!done()) NSRunLoop::mainRunLoop()->waitForWork(std::min(next, 0.1));
  }
}

TEST(RunLoop, DelayedRequestsRunInDeadlineOrderAndCanBeCancelled) {
  auto* r = zzNewInstance<Recorder>();
  NSRunLoop* loop = NSRunLoop::mainRunLoop();
  // Scheduled out of order: the deadlines 0.01, 0.05 and 0.08 set the run order, not the order of
  // these calls.
  loop->performSelectorAfterDelay(r, sel_registerName("second:"), nullptr, 0.05);
  loop->performSelectorAfterDelay(r, sel_registerName("first:"), r, 0.01);
  loop->performSelectorAfterDelay(r, sel_registerName("third:"), nullptr, 0.08);
  loop->performSelectorAfterDelay(r, sel_registerName("third:"), r, 0.08);
  // Cancellation matches target, selector and argument.
  loop->cancelPreviousPerformRequests(r, sel_registerName("third:"), r);
  runUntil([&] { return r->calls.size() >= 3; });
  EXPECT_EQ(r->calls, (std::vector<std::string>{"first:+arg", "second:", "third:"}));

  loop->performSelectorAfterDelay(r, sel_registerName("first:"), nullptr, 0.01);
  // With only a target, every request for r is cancelled, so runPending finds none due and returns
  // a huge wait.
  loop->cancelPreviousPerformRequests(r);
  EXPECT_GT(loop->runPending(), 1e6);  // nothing left to wait for
  EXPECT_EQ(r->calls.size(), 3u);
  objc_release(r);
}

TEST(RunLoop, RequestsFromOtherThreadsRunOnTheMainThreadInOrder) {
  auto* r = zzNewInstance<Recorder>();
  NSRunLoop* loop = NSRunLoop::mainRunLoop();
  std::vector<bool> onMain;
  std::thread producer([&] {
    loop->performSelector(r, sel_registerName("first:"), nullptr, false);
    loop->perform([&] { onMain.push_back(NSThread::isMainThread()); });
    // Waiting for completion returns only after the main thread ran it.
    loop->performSelector(r, sel_registerName("second:"), nullptr, true);
    loop->perform([&] { onMain.push_back(NSThread::isMainThread()); });
  });
  runUntil([&] { return onMain.size() == 2; });
  // Join only after the main loop ran both blocks, since the waiting request needs the main thread
  // to make progress.
  producer.join();
  EXPECT_EQ(r->calls, (std::vector<std::string>{"first:", "second:"}));
  EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
  objc_release(r);
}

TEST(NotificationCenter, DeliversByNameAndSenderUntilRemoved) {
  auto* r = zzNewInstance<Recorder>();
  auto* sender = zzNewInstance<Recorder>();
  NSNotificationCenter center;
  SEL sel = sel_registerName("observed:");
  // The first registration matches only posts from sender; the nullptr sender in the second
  // matches any sender.
  center.addObserver(r, sel, "Changed", sender);
  center.addObserver(r, sel, "Any", nullptr);
  center.postNotificationName("Changed", sender);
  center.postNotificationName("Changed", nullptr);  // another sender: not observed
  center.postNotificationName("Any", r);
  center.postNotificationName("Other", sender);
  // Removal by observer alone drops both registrations, so the last post reaches nothing.
  center.removeObserver(r);
  center.postNotificationName("Any", r);
  EXPECT_EQ(r->calls, (std::vector<std::string>{"Changed", "Any"}));
  objc_release(r);
  objc_release(sender);
}

}  // namespace
