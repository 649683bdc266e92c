/*
 * Builds the runtime classes QCRenderer and QCRootPatch on `EngineRenderer` and `EnginePatch`. The
 * initialiser builds the patch graph from the composition's property list and throws when it
 * cannot. Published inputs set from any thread wait in `latestInputs` with dirty flags under
 * `inputMutex`. `render` makes the GL context current, moves only the dirty inputs into the graph
 * and evaluates it. It then copies outputs and failure messages under `outputMutex` for readers.
 * On the first frame it also finds the resource folder from the root patch's `userInfo` and
 * decodes Image inputs.
 */
#include "composition/renderer.h"

#include <epoxy/gl.h>

#include <cmath>

#include "composition/patch_values.h"

namespace {

std::string resourceFolderOf(const MutableDictionary& userInfo) {
  std::string url = userInfo.objectForKey(".options").objectForKey("compositionURL").stringValue();
  if (hasPrefix(url, "file://")) url = url.substr(7);
  return url.empty() ? std::string() : stringByDeletingLastPathComponent(url);
}

// A published Image input's default is written in the file as a resource name or as the bytes
// of a picture, while drawing patches want the picture itself; the first frame (when the
// resource folder is known) decodes it. Names may not leave the resource folder: a composition
// from a package must not reach elsewhere on the disk. Anything that cannot be had is logged
// and left as it was, which draws as no picture.
Value pictureForImageInput(const PortSpec& port, const Value& value, const std::string& folder) {
  std::string error;
  std::optional<ImageData> image;
  if (const Bytes* bytes = value.dataPtr()) {
    image = imageFromData(bytes->data(), bytes->size(), &error);
  } else if (const std::string* name = value.stringPtr()) {
    if (name->empty()) return value;
    // Absolute names and any ".." component are refused, e.g. "img/../../x.png"; a name like
    // "img/a.png" is looked up under `folder`.
    bool inside = !hasPrefix(*name, "/");
    for (const std::string& part : inside ? pathComponents(*name) : std::vector<std::string>{})
      if (part == "..") inside = false;
    if (!inside)
      error = "not a file name inside the resource folder";
    else if (folder.empty())
      error = "no resource folder to find it in";
    else
      image = imageFromFile(stringByAppendingPathComponent(folder, *name), &error);
  } else {
    // Values that are neither bytes nor a name, e.g. an image already decoded, come back
    // unchanged.
    return value;
  }
  if (image) return Value::image(std::move(*image));
  NSLog("Input %s: the picture cannot be read: %s", port.key.c_str(), error.c_str());
  return value;
}

// The player reads a colour input back as a colour (it stores its four components), whatever
// shape the value came in: the file's [red, green, blue(, alpha)], a dictionary, a colour.
// Anything that is no colour is answered as it was given.
Value colorForColorInput(const Value& value) {
  // Colour values and anything that is not an array or dictionary come back as given.
  if (value.type() != Value::Type::Array && value.type() != Value::Type::Dictionary) return value;
  // The NaN fallback marks values that `readColor` could not read, so a NaN red returns the
  // original value.
  const ColorRGBA c = readColor(value, ColorRGBA{NAN, NAN, NAN, NAN});
  return std::isnan(c.red) ? value : Value::color(c);
}

id initRenderer(id self, SEL, CGLContextObject* context, CGLPixelFormatObject*, CGColorSpace*,
                id compositionObject) {
  auto* r = static_cast<EngineRenderer*>(self);
  auto* composition = static_cast<EngineComposition*>(compositionObject);
  // Follows the init convention: `self` is released and nil is returned instead of a half-built
  // renderer.
  if (composition == nullptr || context == nullptr) {
    objc_release(self);
    return nullptr;
  }
  std::vector<FormatProblem> problems;
  r->graph = Graph::build(composition->plist.objectForKey("patches"),
                          composition->plist.objectForKey("connections"),
                          publishedPortDecls(composition->model.inputs),
                          publishedPortDecls(composition->model.outputs), "", problems);
  if (!r->graph) {
    std::string reason = problems.empty() ? "the graph cannot be built" : problems.front().text();
    objc_release(self);
    // `self` is released before throwing, and the message is the first problem reported by
    // `Graph::build`.
    throw NSException(NSInvalidArgumentException, reason);
  }
  // Retained here and released in the destructor, because the renderer reads the composition's
  // model on every input lookup.
  r->composition = static_cast<EngineComposition*>(objc_retain(composition));
  r->context = context;
  r->rootPatch = zzNewInstance<EnginePatch>();
  // Read-back values start from the graph's defaults with colours normalised, matching the shape
  // `setValue:forInputKey:` stores.
  r->latestInputs = r->graph->publishedInputValues;
  const std::vector<PortSpec>& ports = composition->model.inputs;
  for (size_t i = 0; i < ports.size(); ++i)
    if (ports[i].type == PortType::Color)
      r->latestInputs[i] = colorForColorInput(r->latestInputs[i]);
  // All flags start clear, so the first frame does not copy the defaults back into the graph.
  r->inputDirty.assign(r->latestInputs.size(), false);
  // Outputs read as null until the first frame has rendered.
  r->lastOutputs.assign(r->graph->publishedOutputValues.size(), Value());
  return self;
}

BOOL renderAtTime(id self, SEL, double time, const MutableDictionary* arguments) {
  return static_cast<EngineRenderer*>(self)->render(time, arguments);
}

BOOL setValueForInputKey(id self, SEL, const Value& value, const std::string& key) {
  auto* r = static_cast<EngineRenderer*>(self);
  // The index comes from `composition->model.inputs`, which is also the order the graph's
  // published inputs were built in.
  int index = r->inputIndex(key);
  if (index < 0) return NO;
  const bool color = r->composition->model.inputs[index].type == PortType::Color;
  std::lock_guard lock(r->inputMutex);
  r->latestInputs[index] = color ? colorForColorInput(value) : value;
  // Only the latest value set between two frames reaches the graph, at the start of the next
  // `render`.
  r->inputDirty[index] = true;
  r->anyInputDirty = true;
  return YES;
}

Value valueForInputKey(id self, SEL, const std::string& key) {
  auto* r = static_cast<EngineRenderer*>(self);
  int index = r->inputIndex(key);
  if (index < 0) return {};
  std::lock_guard lock(r->inputMutex);
  // May be a value the graph has not used yet, because it is copied over only when a frame
  // renders.
  return r->latestInputs[index];
}

Value valueForOutputKey(id self, SEL, const std::string& key) {
  auto* r = static_cast<EngineRenderer*>(self);
  int index = r->outputIndex(key);
  if (index < 0) return {};
  std::lock_guard lock(r->outputMutex);
  return r->lastOutputs[index];
}

Value failureMessages(id self, SEL) {
  auto* r = static_cast<EngineRenderer*>(self);
  Value::ArrayT out;
  std::lock_guard lock(r->outputMutex);
  // These are the failures gathered during the most recent `render` only.
  for (const std::string& m : r->lastFailures) out.push_back(Value::string(m));
  return Value::array(std::move(out));
}

Value forward(id self, SEL sel) {
  // `inputKeys`, `outputKeys` and `attributes` are answered by sending the same selector to the
  // composition.
  return objc_send<Value>(static_cast<EngineRenderer*>(self)->composition, sel);
}
id compositionOf(id self, SEL) { return static_cast<EngineRenderer*>(self)->composition; }
id patchOf(id self, SEL) { return static_cast<EngineRenderer*>(self)->rootPatch; }
// Installed on the root patch class, not the renderer; it returns a pointer into the patch, so
// changes go straight into its `userInfo`.
MutableDictionary* userInfoOf(id self, SEL) { return &static_cast<EnginePatch*>(self)->userInfo; }

void setupRenderer(Class cls) {
  class_addMethod(cls, sel_registerName("initWithCGLContext:pixelFormat:colorSpace:composition:"),
                  imp_cast(&initRenderer), "@@:^v^v^v@");
  class_addMethod(cls, sel_registerName("renderAtTime:arguments:"), imp_cast(&renderAtTime),
                  "c@:d@");
  class_addMethod(cls, sel_registerName("setValue:forInputKey:"), imp_cast(&setValueForInputKey),
                  "c@:@@");
  class_addMethod(cls, sel_registerName("valueForInputKey:"), imp_cast(&valueForInputKey), "@@:@");
  class_addMethod(cls, sel_registerName("valueForOutputKey:"), imp_cast(&valueForOutputKey),
                  "@@:@");
  class_addMethod(cls, sel_registerName("failureMessages"), imp_cast(&failureMessages), "@@:");
  for (const char* name : {"inputKeys", "outputKeys", "attributes"})
    class_addMethod(cls, sel_registerName(name), imp_cast(&forward), "@@:");
  class_addMethod(cls, sel_registerName("composition"), imp_cast(&compositionOf), "@@:");
  class_addMethod(cls, sel_registerName("patch"), imp_cast(&patchOf), "@@:");
}
void setupPatch(Class cls) {
  class_addMethod(cls, sel_registerName("userInfo"), imp_cast(&userInfoOf), "@@:");
}

const RuntimeClass<EngineRenderer> rendererClass("QCRenderer", "NSObject", &setupRenderer);
// The root patch is a kind of QCPatch; QCPatch's class methods (plug-in loading) are the
// engine's, registered with the plug-in loader.
const RuntimeClass<EnginePatch> patchClass("QCRootPatch", "QCPatch", &setupPatch);

}  // namespace

// GL resources are released only when the context can be made current; the composition and root
// patch are released either way.
EngineRenderer::~EngineRenderer() {
  if (graph && context) {
    CurrentContextScope scope(context);
    if (scope.ok()) graph->releaseResources();
  }
  objc_release(composition);
  objc_release(rootPatch);
}

int EngineRenderer::inputIndex(const std::string& key) const {
  const auto& ports = composition->model.inputs;
  for (size_t i = 0; i < ports.size(); ++i)
    if (ports[i].key == key) return static_cast<int>(i);
  return -1;
}

int EngineRenderer::outputIndex(const std::string& key) const {
  const auto& ports = composition->model.outputs;
  for (size_t i = 0; i < ports.size(); ++i)
    if (ports[i].key == key) return static_cast<int>(i);
  return -1;
}

// Returns NO without evaluating when the context cannot be made current; pending dirty inputs then
// stay pending.
bool EngineRenderer::render(double time, const MutableDictionary* arguments) {
  CurrentContextScope scope(context);
  if (!scope.ok()) return NO;
  {
    std::lock_guard lock(inputMutex);
    if (anyInputDirty) {
      for (size_t i = 0; i < inputDirty.size(); ++i)
        if (inputDirty[i]) {
          graph->publishedInputValues[i] = latestInputs[i];
          inputDirty[i] = false;
        }
      anyInputDirty = false;
    }
  }
  // The viewport size comes from the current GL state, so it follows whatever the caller set on
  // the context.
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  ExecutionContext ctx;
  ctx.time = time;
  ctx.arguments = arguments;
  ctx.viewportWidth = viewport[2];
  ctx.viewportHeight = viewport[3];
  // Runs once per renderer, on the first frame, so `userInfo` options set after init are still
  // seen. Image values set later reach the graph as given.
  if (!resourceFolderKnown) {
    resourceFolder = resourceFolderOf(rootPatch->userInfo);
    resourceFolderKnown = true;
    const std::vector<PortSpec>& ports = composition->model.inputs;
    for (size_t i = 0; i < ports.size(); ++i) {
      if (ports[i].type != PortType::Image) continue;
      graph->publishedInputValues[i] =
          pictureForImageInput(ports[i], graph->publishedInputValues[i], resourceFolder);
      // From now on the input reads back as the picture, unless a newer value waits.
      std::lock_guard lock(inputMutex);
      // The lock is taken per input and released while pictures decode, so setters are not blocked
      // by decoding.
      if (!inputDirty[i]) latestInputs[i] = graph->publishedInputValues[i];
    }
  }
  // Null when no folder is known, so patches resolve relative resource paths without one.
  ctx.resourceFolder = resourceFolder.empty() ? nullptr : &resourceFolder;
  ctx.generation = Graph::nextGeneration();
  std::vector<std::string> failures;
  bool ok;
  {
    // Scoped so that only failures reported during this evaluation are collected.
    FailureCollector collector(&failures);
    ok = graph->evaluate(ctx);
  }
  {
    // All outputs and failures are replaced under one lock, so readers always see a single frame's
    // set.
    std::lock_guard lock(outputMutex);
    for (size_t i = 0; i < lastOutputs.size(); ++i)
      lastOutputs[i] = graph->publishedOutputValues[i];
    lastFailures = std::move(failures);
  }
  return ok;
}

std::vector<FormatProblem> EngineRenderer::compileProblems() {
  CurrentContextScope scope(context);
  // A single problem with an empty location is reported when the context cannot be made current.
  if (!scope.ok()) return {{"", "the GL context cannot be made current"}};
  std::vector<FormatProblem> problems;
  graph->checkCompiles(problems, "");
  return problems;
}

EngineRenderer* newRenderer(CGLContextObj context, id composition) {
  id r = class_createInstance(zzClassOf<EngineRenderer>());
  // Calls the init method directly with a null pixel format and colour space, which `initRenderer`
  // ignores; the result may be null, and an exception from init reaches the caller.
  return static_cast<EngineRenderer*>(reinterpret_cast<RendererInitIMP>(methodForSelector(
      r, sel_registerName("initWithCGLContext:pixelFormat:colorSpace:composition:")))(
      r, sel_registerName("initWithCGLContext:pixelFormat:colorSpace:composition:"), context,
      nullptr, nullptr, composition));
}
