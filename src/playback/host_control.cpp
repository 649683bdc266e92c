// applyUpdates: the composition's requests to its host, applied on the main thread after each
// protocol render pass. Several passes may be queued; each applies the latest pair of
// dictionaries, so a request stays in force for as long as the composition keeps making it.
#include "playback/host_control.h"

#include <optional>

#include "controller/parameters_window.h"
#include "controller/runner_controller.h"
#include "platform/coregraphics.h"
#include "views/runner_view.h"

namespace {

// Passes that leave "windowFrame" alone after it moved the window: the window system's answer
// (and the composition's view of the new geometry) takes a few frames to come back, and a
// composition that keeps asking for the old frame meanwhile would otherwise pull the window back.
constexpr uint32_t kMotionLockoutPasses = 7;
constexpr size_t kShieldingIndex = 4;

void storePreferences(RunnerController* self, const Value& app) {
  const Value::DictionaryT* requested = app.objectForKey("applicationPreferences").dictionaryPtr();
  if (requested == nullptr) return;
  NSUserDefaults* defaults = NSUserDefaults::standardUserDefaults();
  bool wrote = false;
  for (const auto& [key, value] : *requested) {
    Value stored = self->_prefs.objectForKey(key);
    if (!stored.isNull() && stored.isEqual(value)) continue;
    defaults->setObject(value, key);
    wrote = true;
  }
  if (!wrote) return;
  // Taken before the lock: only the replacement itself is guarded.
  Value snapshot = defaults->dictionaryRepresentation();
  SpinLockGuard guard(self->prefsLock);
  std::swap(self->_prefs, snapshot);
}

void terminateIfAsked(const Value& app) {
  if (!app.objectForKey("applicationShouldTerminate").boolValue()) return;
  // performSelectorOnMainThread:…waitUntilDone:YES from the main thread is a direct call.
  // The delegate's applicationWillTerminate: stores the defaults written just before.
  NSApp()->terminate(nullptr);
}

void applyCursor(const Value& app) {
  bool hide = app.objectForKey("hideMouse").boolValue();
  bool visible = CGCursorIsVisible();
  if (hide && visible)
    CGDisplayHideCursor(CGMainDisplayID());
  else if (!hide && !visible)
    CGDisplayShowCursor(CGMainDisplayID());
}

void applyLevel(RunnerController* self, const Value& win) {
  Value requested = win.objectForKey("windowLevel");
  if (requested.isNull()) return;
  int index = requested.intValue();
  // Below the table there is no level to choose; the request is ignored.
  if (index < 0) return;
  CGWindowLevel level = windowLevels[std::min<size_t>(static_cast<size_t>(index), kShieldingIndex)];
  if (static_cast<CGWindowLevel>(self->appWindow->level()) != level)
    self->appWindow->setLevel(level);
  // Also when the player window already had the level: a panel left anywhere else comes back
  // one above it.
  keepParametersWindowAbove(self);
}

bool animateRequested(const Value& win) {
  return win.objectForKey("windowFrame").objectForKey("animate").boolValue();
}

void enterFullScreen(RunnerController* self) {
  NSWindow* window = self->appWindow;
  std::optional<NSScreen> screen = window->screen();
  if (!screen) return;  // no screen to cover: stay windowed and ask again next pass
  bool shielding = static_cast<CGWindowLevel>(window->level()) == windowLevels[kShieldingIndex];
  if (shielding && self->_aspectRatio == 0.0) {
    self->runnerView->enterFullScreenMode(*screen);
  } else {
    self->_windowedSize = window->frame();
    window->setFrame(screen->frame, true, false);
  }
  self->_isFullScreen = true;
}

void leaveFullScreen(RunnerController* self, const Value& win) {
  // Asked of the view rather than remembered: the view knows how the state was entered.
  if (self->runnerView->isInFullScreenMode())
    self->runnerView->exitFullScreenMode();
  else
    self->appWindow->setFrame(self->_windowedSize, true, animateRequested(win));
  self->_isFullScreen = false;
}

void applyFrame(RunnerController* self, const Value& win) {
  if (self->_motionLockout != 0) {
    --self->_motionLockout;
    return;
  }
  Value requested = win.objectForKey("windowFrame");
  if (!requested.isDictionary()) return;
  // The height in 32-bit float as the window metrics are kept, then widened.
  float height = static_cast<float>(requested.objectForKey("h").intValue()) +
                 static_cast<float>(self->_bordered ? 1 : 0) * titleBarHeight;
  NSRect target = NSMakeRect(static_cast<double>(requested.objectForKey("x").intValue()),
                             static_cast<double>(requested.objectForKey("y").intValue()),
                             static_cast<double>(requested.objectForKey("w").intValue()),
                             static_cast<double>(height));
  if (self->appWindow->frame() == target) return;
  self->appWindow->setFrame(target, true, animateRequested(win));
  self->_motionLockout = kMotionLockoutPasses;
}

void applyFullScreenAndFrame(RunnerController* self, const Value& win) {
  bool requested = win.objectForKey("windowFullscreen").boolValue();
  if (requested && !self->_isFullScreen)
    enterFullScreen(self);
  else if (!requested && self->_isFullScreen)
    leaveFullScreen(self, win);
  else if (!requested)
    applyFrame(self, win);
}

void showParametersIfAsked(RunnerController* self, const Value& win) {
  bool visible = self->parameterWindow && self->parameterWindow->isVisible();
  if (visible || !win.objectForKey("parametersWindowVisible").boolValue()) return;
  // The parameters window's own command, which does nothing without a parameters window.
  if (respondsToSelector(self, ZZ_SEL("parameters:")))
    objc_send<void, id>(self, ZZ_SEL("parameters:"), nullptr);
}

void applyTitles(RunnerController* self, const Value& win) {
  if (const std::string* title = win.objectForKey("parametersWindowTitle").stringPtr();
      title && self->parameterWindow)
    self->parameterWindow->setTitle(*title);
  // A window without a title bar has no title to show.
  if (const std::string* title = win.objectForKey("windowTitle").stringPtr();
      title && self->_bordered)
    self->appWindow->setTitle(*title);
}

void applyAppearance(RunnerController* self, const Value& win) {
  NSWindow* window = self->appWindow;
  window->setHasShadow(win.objectForKey("windowHasShadow").boolValue());
  window->setOpaque(win.objectForKey("windowOpaque").boolValue());
  // Only a colour is one; anything else leaves the colour as it is.
  if (Value background = win.objectForKey("windowBackgroundColor");
      background.type() == Value::Type::Color)
    window->setBackgroundColor(background.colorValue());
  window->setIgnoresMouseEvents(win.objectForKey("windowIgnoresMouseEvents").boolValue());
}

// Our own references to the latest pair: the link thread may swap in the next one meanwhile.
void takeOutputs(RunnerController* self, Value* win, Value* app) {
  SpinLockGuard guard(self->dictLock);
  *win = self->_winDictOutput;
  *app = self->_appDictOutput;
}

void applyUpdates(id receiver, SEL, id) {
  auto* self = static_cast<RunnerController*>(receiver);
  Value win, app;
  takeOutputs(self, &win, &app);
  storePreferences(self, app);
  terminateIfAsked(app);
  applyCursor(app);
  if (self->appWindow == nullptr) return;
  applyLevel(self, win);
  if (self->runnerView) applyFullScreenAndFrame(self, win);
  showParametersIfAsked(self, win);
  applyTitles(self, win);
  applyAppearance(self, win);
}

}  // namespace

void storeRequestedPreferences(RunnerController* self) {
  Value win, app;
  takeOutputs(self, &win, &app);
  storePreferences(self, app);
}

void addHostControlMethods(Class cls) {
  class_addMethod(cls, sel_registerName("applyUpdates"), imp_cast(&applyUpdates), "v@:@");
}
