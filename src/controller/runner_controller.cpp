// RunnerController's set-up (awakeFromNib) and its registration as a runtime class.
#include "controller/runner_controller.h"

#include "controller/input_persistence.h"
#include "controller/parameters_window.h"
#include "controller/runner_setup.h"
#include "package/composition_package.h"
#include "package/player_settings.h"
#include "platform/appkit_controls.h"
#include "playback/host_state.h"
#include "playback/render_pass.h"

Class autoreleasePoolClass = nullptr;
IMP poolAllocFn = nullptr;
IMP poolInitFn = nullptr;
IMP poolDrainFn = nullptr;
NSThread* mainThreadRef = nullptr;
CompositionWithDataIMP compositionWithDataFn = nullptr;
bool escToExit = false;

// Looks the message up as its own localisation key; with a detail the log line reads "text
// (detail)...", without one just the text.
void logLocalized(const std::string& message, const std::string& detail) {
  std::string text = NSBundle::mainBundle()->localizedStringForKey(message, "", "");
  if (detail.empty())
    NSLog("%s", text.c_str());
  else
    NSLog("%s (%s)...", text.c_str(), detail.c_str());
}

// The status is set before terminate so that it is the one the process ends with.
void terminateWithFailure(RunnerController* self) {
  NSApp()->setTerminationStatus(1);
  NSApp()->terminate(self);
}

namespace {

// allocWithZone: is a class method, so it is taken from the class itself, while init and drain are
// taken as instance methods; the frame path can then build and drain its pools through these
// pointers alone.
void takeFramePathImplementations() {
  autoreleasePoolClass = NSAutoreleasePoolClass();
  poolAllocFn = methodForSelector(autoreleasePoolClass, sel_registerName("allocWithZone:"));
  poolInitFn = instanceMethodForSelector(autoreleasePoolClass, sel_registerName("init"));
  poolDrainFn = instanceMethodForSelector(autoreleasePoolClass, sel_registerName("drain"));
  mainThreadRef = NSThread::mainThread();
}

void readWindowSettings(RunnerController* self) {
  const Value& d = self->compositionDict;
  bool resizable = settingBool(d, Setting::Resizable);
  bool closable = settingBool(d, Setting::Closable);
  bool miniaturizable = settingBool(d, Setting::Miniaturizable);
  escToExit = settingBool(d, Setting::EscToExit);
  self->multisampling = settingBool(d, Setting::Multisampling);
  self->_pauseWhenUnfocused = settingBool(d, Setting::PauseWhenUnfocused);
  self->_saveInputParameters = settingBool(d, Setting::SaveInputParameters);
  if (settingBool(d, Setting::Borderless)) {
    self->windowStyleMask = 0;  // borderless: the three controls above do not apply
    self->_bordered = false;
  } else {
    // AppKit's style bits: 1 titled, 2 closable, 4 miniaturizable, 8 resizable. For example,
    // closable and resizable but not miniaturizable gives 1 | 2 | 8 = 11.
    self->windowStyleMask = 1 | (closable ? 2 : 0) | (miniaturizable ? 4 : 0) | (resizable ? 8 : 0);
    self->_bordered = true;
  }
}

void awakeFromNib(id receiver, SEL) {
  auto* self = static_cast<RunnerController*>(receiver);
  // Colour inputs carry alpha, so the colour editor offers it.
  NSColorPanel::sharedColorPanel()->setShowsAlpha(true);
  takeFramePathImplementations();

  self->_appDictInput = MutableDictionary();
  self->_winDictInput = MutableDictionary();
  self->args = MutableDictionary();
  // This same snapshot becomes "applicationPreferences" in the application input dictionary, and
  // the restore pass reads its entries.
  self->_prefs = NSUserDefaults::standardUserDefaults()->dictionaryRepresentation();
  self->_appDictInput.setObject(self->_prefs, "applicationPreferences");
  NSApp()->setDelegate(self);

  std::optional<std::string> packagePath = packagePathInMainBundle();
  // Taken before readPackage, which is handed it to decode the composition.
  compositionWithDataFn = takeCompositionWithData();
  loadBuiltInPlugInsFolder();
  // terminateWithFailure does not return, so packagePath is dereferenced below only when it holds
  // a value.
  if (!packagePath) {
    logLocalized(kMessagePackageMissing);
    terminateWithFailure(self);
  }
  self->packagePath = *packagePath;
  PackageFailure failure;
  std::optional<DecodedPackage> decoded =
      readPackage(self->packagePath, compositionWithDataFn, &failure);
  if (!decoded) {
    // The failure's kind picks the message, and its reason goes in as the log line's detail.
    logLocalized(failure.unreadable ? kMessagePackageUnreadable : kMessagePackageDamaged,
                 failure.reason);
    terminateWithFailure(self);
  }
  self->composition = decoded->composition;
  self->compositionDict = decoded->compositionDict;

  self->applicationName =
      applicationNameFrom(self->compositionDict, NSBundle::mainBundle()->executablePath());
  rewriteMenuTitles(NSApp()->mainMenu(), self->applicationName);

  // Must come before setUpWindowAndRenderer, which reads the style mask, multisampling and the
  // other values this stores.
  readWindowSettings(self);
  // Without a window system the player runs headless: package and settings only.
  if (currentWindowSystem() != nullptr) setUpWindowAndRenderer(self);
}

// The runtime class's set-up: adds awakeFromNib and the methods of the render, host state, input
// persistence and parameters window parts to the class.
void setup(Class cls) {
  class_addMethod(cls, sel_registerName("awakeFromNib"), imp_cast(&awakeFromNib), "v@:");
  addRenderMethods(cls);
  addHostStateMethods(cls);
  addInputPersistenceMethods(cls);
  addParametersWindowMethods(cls);
}

// A static object that is given the class name, its superclass name and setup.
const RuntimeClass<RunnerController> registration("RunnerController", "NSObject", &setup);

}  // namespace
