// The application shell: interface file, controller, delegate, termination and signals.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/appkit.h"

NSApplication* NSApplication::sharedApplication() {
  static NSApplication* app = new NSApplication;
  return app;
}

void NSApplication::terminate(id) {
  // A second request while will-terminate handling runs (a signal during the final pulse, a
  // delegate that asks again) must not run the handling twice.
  if (!terminating_) {
    terminating_ = true;
    SEL willTerminate = sel_registerName("applicationWillTerminate:");
    if (delegate_ && respondsToSelector(delegate_, willTerminate))
      objc_send(delegate_, willTerminate, static_cast<const NSNotification*>(nullptr));
    if (terminationHook_) terminationHook_();
  }
  std::fflush(stdout);
  std::exit(terminationStatus_);
}

BOOL NSApplication::sendAction(SEL action, id target, id sender) {
  if (action == nullptr) return NO;
  if (action == sel_registerName("terminate:")) terminate(sender);
  for (id receiver : {target, delegate_}) {
    if (receiver && respondsToSelector(receiver, action)) {
      objc_send(receiver, action, sender);
      return YES;
    }
  }
  // What the application and its key window answer themselves.
  if (action == sel_registerName("hide:")) {
    hide(sender);
    return YES;
  }
  NSWindow* key = keyWindow();
  if (key && action == sel_registerName("performMiniaturize:")) {
    key->miniaturize(sender);
    return YES;
  }
  if (key && action == sel_registerName("performClose:")) {
    key->performClose(sender);
    return YES;
  }
  return NO;
}

void NSApplication::run() {
  running_.store(true, std::memory_order_release);
  if (eventLoop_) {
    eventLoop_();
  } else {
    NSRunLoop::mainRunLoop()->run();
  }
}

// SIGINT and SIGTERM are blocked in the main thread (and so in every thread started later) and
// taken by one waiting thread. Once the event loop runs, a signal becomes an ordinary
// termination request on the main thread, so that will-terminate handling runs and the defaults
// reach the disk. Before that nothing would take the request, and set-up can stall (a display
// server that never answers, a plug-in that never returns): the process ends at once, through
// quick_exit, whose handlers put back what must not outlive the process (the displays' gamma).
void installTerminationSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
      for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (!NSApp()->isRunning()) {
          // What quick_exit runs may itself wait on a stalled server: it gets two seconds.
          std::thread([] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            std::_Exit(1);
          }).detach();
          std::quick_exit(1);
        }
        NSRunLoop::mainRunLoop()->perform([] { NSApp()->terminate(nullptr); });
      }
    }).detach();
  });
}

int NSApplicationMain(int, char**) {
  installTerminationSignals();
  NSApplication* app = NSApp();

  std::string error;
  std::optional<InterfaceFile> nib;
  if (auto path = NSBundle::mainBundle()->pathForResource("MainMenu", "plist")) {
    nib = interfaceFileFromPropertyList(propertyListFromFile(*path, &error), &error);
  } else {
    error = "no Resources/MainMenu.plist in " + NSBundle::mainBundle()->bundlePath();
  }
  if (!nib) {
    NSLog("Cannot load the main interface file: %s", error.c_str());
    return 1;
  }
  app->setMainMenu(nib->mainMenu);

  Class controllerClass = objc_getClass(nib->controllerClass.c_str());
  id controller = class_createInstance(controllerClass);
  if (controller == nullptr) {
    NSLog("The main interface file names the class %s, which this program does not have",
          nib->controllerClass.c_str());
    return 1;
  }
  // The interface file's objects live as long as the process: the controller is never freed.
  app->setDelegate(controller);
  SEL awake = sel_registerName("awakeFromNib");
  if (respondsToSelector(controller, awake)) objc_send(controller, awake);

  app->run();
  return app->terminationStatus();
}
