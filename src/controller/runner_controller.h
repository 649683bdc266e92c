// RunnerController: the player's one controller. The interface file names it; the application
// creates it through the runtime, makes it its delegate and sends it awakeFromNib, which is the
// whole set-up. It owns everything set-up builds and lives until the process ends.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <set>
#include <string>

#include "platform/appkit.h"
#include "platform/composition.h"
#include "platform/corevideo.h"
#include "platform/foundation.h"
#include "platform/spin_lock.h"

struct RunnerView;
struct LiveSource;

struct RunnerController : objc_object {
  // Fields in declaration order; those derived from settings or state begin with "_".
  id composition = nullptr;  // QCComposition
  bool _bordered = false;
  NSRect _windowedSize;
  bool _isFullScreen = false;
  uint32_t _motionLockout = 0;
  Value compositionDict;
  bool _pauseWhenUnfocused = false;
  double _aspectRatio = 0;
  OSSpinLock dictLock;
  OSSpinLock prefsLock;
  MutableDictionary _winDictInput;
  MutableDictionary _appDictInput;
  Value _winDictOutput;
  Value _appDictOutput;
  Value _prefs;
  MutableDictionary args;
  bool _saveInputParameters = false;
  std::atomic<double> startTime{0};
  id renderer = nullptr;  // QCRenderer; null when its creation failed
  std::unique_ptr<NSOpenGLPixelFormat> pixelFormat;
  NSOpenGLContext* glContext = nullptr;    // owned
  CGLContextObject* cgl_ctx = nullptr;     // glContext's, owned by it
  RunnerView* runnerView = nullptr;        // the content view; owned by the window
  NSWindow* appWindow = nullptr;           // owned
  CVDisplayLinkRef displayLink = nullptr;  // owned
  NSWindow* parameterWindow = nullptr;     // the parameters panel; null when there is none
  id qcparamView = nullptr;                // QCCompositionParameterView; null when the setting is 0
  CVTimeStamp pauseTime;                   // display-link time at which playback paused

  // Set-up's own working values that later steps read.
  std::string packagePath;
  std::string applicationName;
  bool multisampling = false;
  int windowStyleMask = 0;

  // Inputs given a value of their own, by the parameters panel or from the stored values
  // (main thread). A composition played from its source keeps these across reloads.
  std::set<std::string> _editedInputs;
  // A bundle that `zidazuvad-pack play` made: the source it watches (playback/live_source.h);
  // null for any other bundle.
  std::shared_ptr<LiveSource> liveSource;
  // A QCRenderer that draws a message over the picture (playback/error_overlay.h), made the
  // first time the source's version fails; each frame draws it while _showsErrorOverlay is set.
  // Both change only with the display link stopped.
  id errorOverlay = nullptr;
  bool _showsErrorOverlay = false;
};

// Process-wide values filled once by set-up, read-only afterwards.
extern Class autoreleasePoolClass;
extern IMP poolAllocFn;
extern IMP poolInitFn;
extern IMP poolDrainFn;
extern NSThread* mainThreadRef;
extern CompositionWithDataIMP compositionWithDataFn;
extern bool escToExit;
extern float titleBarHeight;
// Desktop, normal, floating, screen saver and shielding level: the "windowLevel" control's 0-4.
extern std::array<int32_t, 5> windowLevels;
// The frame path's implementations, taken once so that no frame looks a method up.
// renderFn is the render method the host protocol test chose; renderSel its selector.
extern Class eventClass;
extern IMP renderFn;
extern SEL renderSel;
extern IMP mouseLocationFn;    // NSPoint (id NSEvent class, SEL)
extern IMP nextQueuedEventFn;  // id (id view, SEL)
extern SetValueForInputKeyIMP setValueForInputKeyFn;
extern RenderAtTimeIMP rendererRenderFn;
extern IMP flushBufferFn;  // void (id context, SEL)
extern ValueForKeyIMP valueForOutputKeyFn;

// The texts of the player's own messages; each goes through the main bundle's localisation.
inline const char* const kMessagePackageMissing =
    "Zidazuvad: The composition package Resources/.stub.qtz is missing...";
inline const char* const kMessagePackageDamaged = "Zidazuvad: The composition package is damaged";
inline const char* const kMessagePackageUnreadable =
    "Zidazuvad: The composition package cannot be read";

// A failure that ends the player: the normal termination path, with a status (1) that tells
// supervisors and scripts that it did not play.
[[noreturn]] void terminateWithFailure(RunnerController* self);

// NSLog of a message after the main bundle's localisation (the message is the key).
void logLocalized(const std::string& message, const std::string& detail = {});
