// Any bytes as a composition's host control outputs: a property list whose "window" and
// "application" entries (or, when it has neither, the whole list for both) become the two
// dictionaries, applied for nine passes (past the frame lockout) to a player window on the fake
// backend. Whatever the values, no pass crashes, and afterwards the cursor, the full-screen
// state and the window level are what the requests say. A termination request is taken out: it
// ends the process by design.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "controller/runner_controller.h"
#include "platform/coregraphics.h"
#include "platform/fake/fake_window_system.h"
#include "views/runner_view.h"

namespace fs = std::filesystem;

namespace {

constexpr std::array<int32_t, 5> kLevels = {-2147483623, 0, 3, 1000, 2147483630};

const std::string& scratchFolder() {
  // Never destroyed, so that the exit handler below can still name it.
  static const std::string* const folder = [] {
    std::string pattern = (fs::temp_directory_path() / "zz-host-control-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) abort();
    std::atexit([] { fs::remove_all(scratchFolder()); });
    return new std::string(pattern);
  }();
  return *folder;
}

RunnerController* makeController() {
  installFakeWindowSystem();
  titleBarHeight = 22;
  windowLevels = kLevels;
  auto* controller =
      static_cast<RunnerController*>(class_createInstance(objc_getClass("RunnerController")));
  controller->_bordered = true;
  NSWindow* window =
      NSWindow::initWithContentRect(NSMakeRect(100, 200, 640, 480), NSTitledWindowMask, 2, false);
  auto* view = static_cast<RunnerView*>(
      objc_sendClass<id>(objc_getClass("RunnerView"), sel_registerName("new")));
  if (window == nullptr || view == nullptr) abort();
  window->setContentView(view);
  window->makeKeyAndOrderFront(nullptr);
  controller->appWindow = window;
  controller->runnerView = view;
  controller->parameterWindow =
      NSWindow::initWithContentRect(NSMakeRect(0, 0, 300, 400), NSTitledWindowMask, 2, false);
  // Preferences go to the standard store: keep it out of the user's folder.
  setenv("XDG_CONFIG_HOME", scratchFolder().c_str(), 1);
  controller->_prefs = NSUserDefaults::standardUserDefaults()->dictionaryRepresentation();
  return controller;
}

Value withoutTermination(const Value& app) {
  const Value::DictionaryT* entries = app.dictionaryPtr();
  if (entries == nullptr) return app;
  Value::DictionaryT kept = *entries;
  kept.erase("applicationShouldTerminate");
  return Value::dictionary(std::move(kept));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RunnerController* const controller = makeController();
  Value plist = propertyListFromData(data, size);
  Value win = plist.objectForKey("window");
  Value app = plist.objectForKey("application");
  if (win.isNull() && app.isNull()) win = app = plist;
  app = withoutTermination(app);

  for (int pass = 0; pass < 9; ++pass) {
    {
      SpinLockGuard guard(controller->dictLock);
      controller->_winDictOutput = win;
      controller->_appDictOutput = app;
    }
    objc_send<void, id>(controller, sel_registerName("applyUpdates"), nullptr);
  }

  if (CGCursorIsVisible() == app.objectForKey("hideMouse").boolValue()) abort();
  if (controller->_isFullScreen != win.objectForKey("windowFullscreen").boolValue()) abort();
  Value level = win.objectForKey("windowLevel");
  if (!level.isNull() && level.intValue() >= 0) {
    size_t index = std::min<size_t>(static_cast<size_t>(level.intValue()), 4);
    if (controller->appWindow->level() != kLevels[index]) abort();
  }
  return 0;
}
