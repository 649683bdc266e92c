/*
 * Turns what happens to the player's application and window into one-frame pulses in the
 * composition's host state dictionaries. Each handler, added to the controller's class by
 * addHostStateMethods, ends in eventPulse. eventPulse stops the display link and sets a key in the
 * application or window input dictionary. It then renders one frame through frameCallback, at a
 * time the pulse variant chooses, removes the key unless told to keep it, and restarts the link or
 * leaves it stopped. Pausing pulses record pauseTime, and resuming pulses move startTime forward
 * by the span spent paused. Closing pulses leave the link stopped and store the preferences that
 * the last frame asked for.
 */
#include "playback/host_state.h"

#include "controller/runner_controller.h"
#include "package/player_settings.h"
#include "platform/coregraphics.h"
#include "playback/host_control.h"
#include "playback/render_pass.h"

namespace {

// One notification handled by tableEntry: the selector it arrives as, the host state dictionary
// that gets its key, and how its pulse treats the display link.
struct Entry {
  const char* selector;
  // True for the application dictionary and false for the window dictionary; window rows are
  // skipped when their notification is about the parameters window.
  bool application;  // which dictionary
  const char* key;
  PulseVariant variant;
};

// One row per notification entry; the key is present for exactly one pulse frame.
constexpr Entry kEntries[] = {
    {"applicationDidUnhide:", true, "applicationDidUnhide", PulseVariant::Plain},
    {"applicationDidBecomeActive:", true, "applicationDidBecomeActive", PulseVariant::Plain},
    {"applicationWillHide:", true, "applicationWillHide", PulseVariant::Pausing},
    {"applicationWillResignActive:", true, "applicationWillResignActive", PulseVariant::Pausing},
    {"applicationDidHide:", true, "applicationDidHide", PulseVariant::Paused},
    {"applicationDidResignActive:", true, "applicationDidResignActive", PulseVariant::Paused},
    {"applicationWillUnhide:", true, "applicationWillUnhide", PulseVariant::Resuming},
    {"applicationWillBecomeActive:", true, "applicationWillBecomeActive", PulseVariant::Resuming},
    {"windowWillMove:", false, "windowWillMove", PulseVariant::Plain},
    {"windowDidBecomeKey:", false, "windowDidBecomeKey", PulseVariant::Plain},
    {"windowDidBecomeMain:", false, "windowDidBecomeMain", PulseVariant::Plain},
    {"windowWillMiniaturize:", false, "windowWillMiniaturize", PulseVariant::Plain},
    {"windowDidMiniaturize:", false, "windowDidMiniaturize", PulseVariant::Plain},
    {"windowDidExpose:", false, "windowDidExpose", PulseVariant::Plain},
    {"windowDidChangeScreen:", false, "windowDidChangeScreen", PulseVariant::Plain},
    {"windowDidResignKey:", false, "windowDidResignKey", PulseVariant::FocusLoss},
    {"windowDidResignMain:", false, "windowDidResignMain", PulseVariant::FocusLoss},
};

RunnerController* controllerOf(id self) { return static_cast<RunnerController*>(self); }

// Registers each row's name and compares the selectors, since the same name always gives the same
// SEL; a selector not in the table yields nullptr, which tableEntry ignores.
const Entry* entryFor(SEL sel) {
  for (const Entry& e : kEntries)
    if (sel_registerName(e.selector) == sel) return &e;
  return nullptr;
}

// Notifications about the parameters window are not the player window's business.
bool aboutParametersWindow(RunnerController* self, const NSNotification* n) {
  // A notification with no object, or a player without a parameters window, always counts as the
  // player window's business.
  return n != nullptr && self->parameterWindow != nullptr &&
         n->object == static_cast<id>(self->parameterWindow);
}

void tableEntry(id self, SEL sel, const NSNotification* n) {
  auto* c = controllerOf(self);
  const Entry* e = entryFor(sel);
  // Application rows pass even when the notification's object is the parameters window.
  if (e == nullptr || (!e->application && aboutParametersWindow(c, n))) return;
  eventPulse(c, e->variant, e->application, e->key, Value::boolean(true));
}

// Runs before the pulse so that the pulse frame already sees the new geometry. The origin is the
// whole window's, while the size is the content view's (without a title bar), falling back to the
// window frame when there is no content view.
void writeGeometry(RunnerController* self) {
  if (self->appWindow == nullptr) return;
  NSRect frame = self->appWindow->frame();
  NSView* content = self->appWindow->contentView();
  NSRect contentFrame = content ? content->frame : frame;
  SpinLockGuard guard(self->dictLock);
  self->_winDictInput.setObject(Value::real(static_cast<float>(frame.origin.x)), "windowXPosition");
  self->_winDictInput.setObject(Value::real(static_cast<float>(frame.origin.y)), "windowYPosition");
  self->_winDictInput.setObject(Value::real(static_cast<float>(contentFrame.size.width)),
                                "windowWidth");
  self->_winDictInput.setObject(Value::real(static_cast<float>(contentFrame.size.height)),
                                "windowHeight");
}

void windowDidMoveOrResize(id self, SEL sel, const NSNotification* n) {
  auto* c = controllerOf(self);
  if (aboutParametersWindow(c, n)) return;
  writeGeometry(c);
  // One implementation serves both selectors registered in addHostStateMethods; any selector other
  // than windowDidMove: is reported as a resize.
  bool moved = sel == sel_registerName("windowDidMove:");
  eventPulse(c, PulseVariant::Plain, false, moved ? "windowDidMove" : "windowDidResize",
             Value::boolean(true));
}

NSSize windowWillResizeToSize(id self, SEL, id window, NSSize proposed) {
  auto* c = controllerOf(self);
  // The proposed size is returned unchanged in every case: the composition hears of the resize but
  // never limits it.
  if (window != nullptr && window == static_cast<id>(c->parameterWindow)) return proposed;
  eventPulse(c, PulseVariant::Plain, false, "windowWillResize", Value::boolean(true));
  return proposed;
}

void droppedFiles(id self, SEL, const std::vector<std::string>& paths) {
  // An empty drop renders no pulse at all.
  if (paths.empty()) return;
  Value::ArrayT items;
  for (const std::string& p : paths) items.push_back(Value::string(p));
  eventPulse(controllerOf(self), PulseVariant::Plain, true, "applicationDroppedFiles",
             Value::array(std::move(items)));
}

void screenConfigurationChanged(id self, SEL, const NSNotification*) {
  // keepKey leaves the array of screen frames in the dictionary, so later frames go on seeing the
  // latest configuration.
  eventPulse(controllerOf(self), PulseVariant::Plain, true, "applicationScreenConfiguration",
             screenConfiguration(), /*keepKey=*/true);
}

// A closing pulse renders a last frame whose requests would wait for a scheduled applyUpdates
// that the ending process never runs. Of those requests only the preferences outlast the
// process, so they are stored at once, before the defaults go to disk.
void closingPulse(RunnerController* self, bool applicationDictionary, const char* key) {
  eventPulse(self, PulseVariant::Closing, applicationDictionary, key, Value::boolean(true));
  // Runs after the pulse, so the preferences stored are the ones the closing frame itself
  // requested.
  storeRequestedPreferences(self);
}

void windowWillClose(id self, SEL, const NSNotification* n) {
  auto* c = controllerOf(self);
  if (aboutParametersWindow(c, n)) return;
  closingPulse(c, false, "windowWillClose");
  // Terminating sends applicationWillTerminate: to the delegate, which renders a second closing
  // pulse with the application key.
  NSApp()->terminate(nullptr);
}

void applicationWillTerminate(id self, SEL, const NSNotification*) {
  auto* c = controllerOf(self);
  closingPulse(c, true, "applicationWillTerminate");
  // Reaches the disk only after closingPulse has stored the last requested preferences.
  NSUserDefaults::standardUserDefaults()->synchronize();
  // Without the fade setting the window is neither faded nor closed here.
  if (!settingBool(c->compositionDict, Setting::FadeInOut)) return;
  CGDisplayFadeReservationToken token = 0;
  // A failed reservation skips both the fade and the closing of the window.
  if (CGAcquireDisplayFadeReservation(15.0f, &token) != 0) return;
  // The fade to black over 0.3 seconds waits until it finishes, so the window is ordered out and
  // closed while the screen is dark; the second fade then brings the screen back over 0.5 seconds.
  CGDisplayFade(token, 0.3f, 0.0f, 1.0f, 0, 0, 0, true);
  if (c->appWindow) {
    c->appWindow->orderOut(self);
    c->appWindow->close();
  }
  CGDisplayFade(token, 0.5f, 1.0f, 0.0f, 0, 0, 0, true);
  CGReleaseDisplayFadeReservation(token);
}

CVTimeStamp currentTime(RunnerController* self) {
  CVTimeStamp t;
  CVDisplayLinkGetCurrentTime(self->displayLink, &t);  // leaves t invalid without a link
  return t;
}

}  // namespace

Value screenConfiguration() {
  Value::ArrayT frames;
  frames.reserve(8);
  for (const NSScreen& screen : NSScreen::screens()) frames.push_back(Value::rect(screen.frame));
  return Value::array(std::move(frames));
}

void eventPulse(RunnerController* self, PulseVariant variant, bool applicationDictionary,
                const char* key, const Value& value, bool keepKey) {
  CVDisplayLinkRef link = self->displayLink;
  bool running = CVDisplayLinkIsRunning(link);
  CVTimeStamp t{};
  bool restart = true;
  // Each variant chooses the time the pulse frame renders at and whether the link runs afterwards.
  switch (variant) {
    case PulseVariant::Plain:
      // A plain pulse leaves the link running afterwards even if it was stopped before, because
      // restart stays true.
      t = currentTime(self);
      CVDisplayLinkStop(link);
      break;
    case PulseVariant::Pausing:
    case PulseVariant::Paused:
    case PulseVariant::FocusLoss:
      if (running) {
        t = currentTime(self);
        CVDisplayLinkStop(link);
        // Only Pausing and FocusLoss record pauseTime; a Paused pulse that finds the link still
        // running renders at the current time and leaves pauseTime as it was.
        if (variant != PulseVariant::Paused) self->pauseTime = t;
      } else {
        // With the link already stopped, the frame repeats the paused time, so the picture does
        // not jump.
        t = self->pauseTime;
      }
      // FocusLoss restores the link to the state it was in before the pulse; Pausing and Paused
      // leave it stopped only when the player pauses while unfocused.
      restart = variant == PulseVariant::FocusLoss ? running : !self->_pauseWhenUnfocused;
      break;
    case PulseVariant::Resuming:
      // The link's clock runs whether or not the link does, so the resume time is read while
      // it is still stopped and the origin moved before anything renders: no frame, from the
      // link or from this pulse, ever sees the old origin with the new time.
      t = currentTime(self);
      if (running) {
        CVDisplayLinkStop(link);
      } else {
        // For example, with pauseTime.videoTime 600000, t.videoTime 900000 and videoTimeScale
        // 600000, span is 300000 and startTime grows by 0.5 seconds, so playback resumes where it
        // paused. A zero time scale leaves startTime unchanged.
        int64_t span = t.videoTime - self->pauseTime.videoTime;
        if (t.videoTimeScale != 0)
          self->startTime.store(self->startTime.load() + double(span) / t.videoTimeScale);
      }
      break;
    case PulseVariant::Closing:
      t = currentTime(self);
      if (running) CVDisplayLinkStop(link);
      // The process is ending, so the link stays stopped after this last frame.
      restart = false;
      break;
  }

  MutableDictionary& dict = applicationDictionary ? self->_appDictInput : self->_winDictInput;
  dict.setObject(value, key);
  // Before set-up has chosen the render method (a termination during set-up, or a player
  // without a window) there is nothing to render with; the key still comes and goes.
  if (renderFn != nullptr) frameCallback(link, nullptr, &t, 0, nullptr, self);
  // Removing the key after the single frame makes it a one-shot that only the pulse frame sees;
  // with keepKey the value stays for later frames as well.
  if (!keepKey) dict.removeObjectForKey(key);
  if (restart) CVDisplayLinkStart(link);
}

// Every table row shares tableEntry, which tells the rows apart by the selector it is called with.
// "v@:@" is the type encoding for a void method taking one object, the notification;
// windowWillResize:toSize: takes and returns an NSSize.
void addHostStateMethods(Class cls) {
  for (const Entry& e : kEntries)
    class_addMethod(cls, sel_registerName(e.selector), imp_cast(&tableEntry), "v@:@");
  class_addMethod(cls, sel_registerName("windowDidMove:"), imp_cast(&windowDidMoveOrResize),
                  "v@:@");
  class_addMethod(cls, sel_registerName("windowDidResize:"), imp_cast(&windowDidMoveOrResize),
                  "v@:@");
  class_addMethod(cls, sel_registerName("windowWillResize:toSize:"),
                  imp_cast(&windowWillResizeToSize), "{NSSize}@:@{NSSize}");
  class_addMethod(cls, sel_registerName("droppedFiles:"), imp_cast(&droppedFiles), "v@:@");
  class_addMethod(cls, sel_registerName("screenConfigurationChanged:"),
                  imp_cast(&screenConfigurationChanged), "v@:@");
  class_addMethod(cls, sel_registerName("windowWillClose:"), imp_cast(&windowWillClose), "v@:@");
  class_addMethod(cls, sel_registerName("applicationWillTerminate:"),
                  imp_cast(&applicationWillTerminate), "v@:@");
}
