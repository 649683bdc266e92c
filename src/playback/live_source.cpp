#include "playback/live_source.h"

#include <algorithm>

#include "controller/parameters_window.h"
#include "controller/runner_controller.h"
#include "controller/runner_setup.h"
#include "platform/corevideo.h"
#include "platform/fsevents.h"
#include "platform/opengl.h"
#include "playback/error_overlay.h"
#include "playback/render_pass.h"

struct LiveSource {
  std::string path;
  std::string name;  // the file's name, for messages
  CompositionWithFileIMP compositionWithFile = nullptr;
  FSEventStreamRef stream = nullptr;
  ~LiveSource() { FSEventStreamRelease(stream); }
};

namespace {

// Seconds from the first change the file system reports to the reload: the several steps of one
// save (a new file written, the old one renamed away, the new one renamed into place) make one
// reload, and the reload still comes well within a fifth of a second.
constexpr double kLatency = 0.03;
// GL constants for the clear after a tried frame (the player calls no GL itself).
constexpr uint32_t kGLColorBufferBit = 0x4000;
constexpr uint32_t kGLDepthBufferBit = 0x0100;

std::string typeOf(const Value& attributes, const std::string& key) {
  return attributes.objectForKey(key).objectForKey(QCPortAttributeTypeKey).stringValue();
}

double compositionTime(const RunnerController* self, const CVTimeStamp& stamp) {
  const double start = self->startTime.load();
  return start < 0.0 ? 0.0 : std::max(0.0, rawVideoTime(stamp) - start);
}

// Draws one frame of `renderer` into the back buffer and clears it again, so that the next frame
// starts from what it would have started from; what the patches logged as failures, one a line,
// empty when the frame drew.
std::string tryFirstFrame(RunnerController* self, id renderer, double time) {
  MutableDictionary arguments;
  Value mouse = self->args.objectForKey(QCRuntimeMouseLocationKey);
  arguments.setObject(mouse.isNull() ? Value::point({0.5, 0.5}) : mouse, QCRuntimeMouseLocationKey);
  const bool drew = rendererRenderFn(renderer, ZZ_SEL("renderAtTime:arguments:"), time, &arguments);
  const Value messages = objc_send<Value>(renderer, ZZ_SEL("failureMessages"));
  std::string failure;
  for (size_t i = 0; i < messages.count(); ++i)
    failure += (failure.empty() ? "" : "\n") + messages.objectAtIndex(i).stringValue();
  if (!drew && failure.empty()) failure = "a patch failed in the first frame";
  CGLClearColor(self->cgl_ctx, 0, 0, 0, 0);
  CGLClear(self->cgl_ctx, kGLColorBufferBit | kGLDepthBufferBit);
  return failure;
}

void report(RunnerController* self, const std::string& heading, const std::string& failure) {
  NSLog("%s %s", heading.c_str(), failure.c_str());
  showErrorOverlay(self, heading + "\n" + failure);
}

void carryInputs(RunnerController* self, id next) {
  if (self->renderer == nullptr) return;
  const Value playing = objc_send<Value>(self->renderer, ZZ_SEL("attributes"));
  const Value attributes = objc_send<Value>(next, ZZ_SEL("attributes"));
  for (const std::string& key : carriedInputs(playing, attributes, self->_editedInputs)) {
    Value value =
        objc_send<Value, const std::string&>(self->renderer, ZZ_SEL("valueForInputKey:"), key);
    objc_send<BOOL, const Value&, const std::string&>(next, ZZ_SEL("setValue:forInputKey:"), value,
                                                      key);
  }
}

void swapIn(RunnerController* self, id composition, id renderer) {
  id previousRenderer = self->renderer;
  id previousComposition = self->composition;
  self->renderer = renderer;
  self->composition = composition;
  if (setValueForInputKeyFn == nullptr) takeRendererImplementations(renderer);
  chooseRenderMethod(self, composition);
  if (self->qcparamView) {
    std::optional<NSScreen> screen = self->appWindow->screen();
    if (!screen) screen = NSScreen::mainScreen();
    setUpParametersWindow(self, screen ? screen->frame : NSRect{});
  }
  // An input this version does not have starts from its default if it comes back.
  const Value inputs = objc_send<Value>(renderer, ZZ_SEL("inputKeys"));
  std::erase_if(self->_editedInputs,
                [&](const std::string& key) { return !inputs.containsObject(Value::string(key)); });
  objc_release(previousRenderer);
  objc_release(previousComposition);
  if (self->_showsErrorOverlay) {
    hideErrorOverlay(self);
    NSLog("%s: the new version plays", self->liveSource->name.c_str());
  }
}

void sourceChanged(FSEventStreamRef, void* info, const std::vector<std::string>&) {
  reloadLiveSource(static_cast<RunnerController*>(info));
}

}  // namespace

std::vector<std::string> carriedInputs(const Value& playingAttributes, const Value& nextAttributes,
                                       const std::set<std::string>& edited) {
  std::vector<std::string> keys;
  for (const std::string& key : edited) {
    const std::string type = typeOf(playingAttributes, key);
    if (!type.empty() && type == typeOf(nextAttributes, key)) keys.push_back(key);
  }
  return keys;
}

void startLiveSource(RunnerController* self) {
  const Value source = NSBundle::mainBundle()->infoDictionary().objectForKey(ZZLiveSourceKey);
  const std::string* path = source.stringPtr();
  if (path == nullptr || path->empty()) return;
  auto live = std::make_shared<LiveSource>();
  live->path = *path;
  live->name = lastPathComponent(*path);
  live->compositionWithFile = reinterpret_cast<CompositionWithFileIMP>(
      methodForSelector(objc_getClass("QCComposition"), ZZ_SEL("compositionWithFile:")));
  self->liveSource = live;

  if (self->renderer != nullptr) {
    // Its images are beside the source, not in the bundle made to play it.
    setCompositionLocation(self->renderer, live->path);
    const std::string failure = tryFirstFrame(self, self->renderer, 0.0);
    if (!failure.empty()) report(self, live->name + ":", failure);
  }
  std::string reason;
  live->stream = FSEventStreamCreate(&sourceChanged, self, {live->path}, kLatency, &reason);
  if (live->stream == nullptr || !FSEventStreamStart(live->stream))
    NSLog("%s: its changes cannot be followed: %s", live->path.c_str(), reason.c_str());
}

void reloadLiveSource(RunnerController* self) {
  LiveSource* live = self->liveSource.get();
  if (live == nullptr || live->compositionWithFile == nullptr) return;
  // The link's thread renders: nothing it draws with changes while it runs.
  CVDisplayLinkRef link = self->displayLink;
  const bool running = link != nullptr && CVDisplayLinkIsRunning(link);
  CVTimeStamp t = self->pauseTime;  // paused: the picture stays at the time it paused at
  if (running) {
    CVDisplayLinkGetCurrentTime(link, &t);
    CVDisplayLinkStop(link);
  }

  std::string failure;
  id composition = nullptr;
  id renderer = nullptr;
  try {
    composition = live->compositionWithFile(objc_classAsObject(objc_getClass("QCComposition")),
                                            ZZ_SEL("compositionWithFile:"), live->path);
    renderer = newRendererFor(self, composition, nullptr);
    if (renderer == nullptr) failure = "no renderer can be made for it";
  } catch (const NSException& e) {
    failure = e.reason();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (renderer != nullptr) {
    setCompositionLocation(renderer, live->path);
    carryInputs(self, renderer);
    failure = tryFirstFrame(self, renderer, compositionTime(self, t));
  }
  if (failure.empty()) {
    swapIn(self, composition, renderer);
  } else {
    objc_release(renderer);
    objc_release(composition);
    report(self, live->name + ": not reloaded, the last version that played plays on:", failure);
  }

  if (renderFn != nullptr) frameCallback(link, nullptr, &t, 0, nullptr, self);
  if (running) CVDisplayLinkStart(link);
}
