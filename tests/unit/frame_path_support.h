// The frame path's implementations as set-up takes them, for tests that drive the render pass
// with a stand-in renderer class instead of the engine's.
#pragma once

#include <gtest/gtest.h>

#include "controller/runner_controller.h"
#include "views/runner_view.h"

namespace testing_support {

inline void takeFramePathImplementations(Class rendererClass) {
  autoreleasePoolClass = NSAutoreleasePoolClass();
  poolAllocFn = methodForSelector(autoreleasePoolClass, sel_registerName("allocWithZone:"));
  poolInitFn = instanceMethodForSelector(autoreleasePoolClass, sel_registerName("init"));
  poolDrainFn = instanceMethodForSelector(autoreleasePoolClass, sel_registerName("drain"));
  eventClass = objc_getClass("NSEvent");
  mouseLocationFn = methodForSelector(eventClass, sel_registerName("mouseLocation"));
  nextQueuedEventFn =
      instanceMethodForSelector(objc_getClass("RunnerView"), sel_registerName("nextQueuedEvent"));
  flushBufferFn =
      instanceMethodForSelector(objc_getClass("NSOpenGLContext"), sel_registerName("flushBuffer"));
  rendererRenderFn = reinterpret_cast<RenderAtTimeIMP>(
      instanceMethodForSelector(rendererClass, sel_registerName("renderAtTime:arguments:")));
  setValueForInputKeyFn = reinterpret_cast<SetValueForInputKeyIMP>(
      instanceMethodForSelector(rendererClass, sel_registerName("setValue:forInputKey:")));
  valueForOutputKeyFn = reinterpret_cast<ValueForKeyIMP>(
      instanceMethodForSelector(rendererClass, sel_registerName("valueForOutputKey:")));
}

// The window, render view and drawing context set-up gives a controller, on the installed (fake)
// window system: a titled window with `content` as its content rectangle. Fails the test
// (fatally) when the system refuses the window or the context.
inline void giveWindowViewAndContext(RunnerController* controller, NSRect content) {
  NSWindow* window = NSWindow::initWithContentRect(content, NSTitledWindowMask, 2, false);
  ASSERT_NE(window, nullptr);
  auto* view = static_cast<RunnerView*>(
      objc_sendClass<id>(objc_getClass("RunnerView"), sel_registerName("new")));
  window->setContentView(view);
  objc_release(view);
  controller->appWindow = window;
  controller->runnerView = view;
  auto format = NSOpenGLPixelFormat::initWithAttributes({NSOpenGLPFADoubleBuffer});
  controller->glContext = NSOpenGLContext::initWithFormat(format.get(), nullptr);
  ASSERT_NE(controller->glContext, nullptr);
  controller->cgl_ctx = controller->glContext->CGLContextObj();
}

// Lets go of what set-up built for `controller`, in the order the parts need: the editor and
// panel hold the renderer, and the renderer lets go of its GL objects through the context.
inline void releaseControllerBuiltBySetUp(RunnerController*& controller) {
  if (controller == nullptr) return;
  if (controller->displayLink) CVDisplayLinkRelease(controller->displayLink);
  NSNotificationCenter::defaultCenter()->removeObserver(controller);
  NSApp()->setDelegate(nullptr);
  if (controller->appWindow) {
    controller->appWindow->setDelegate(nullptr);
    objc_release(controller->appWindow);
  }
  if (controller->parameterWindow) {
    controller->parameterWindow->setDelegate(nullptr);
    objc_release(controller->parameterWindow);
  }
  objc_release(controller->qcparamView);
  objc_release(controller->renderer);
  objc_release(controller->runnerView);
  objc_release(controller->glContext);
  objc_release(controller->composition);
  objc_release(controller);
  controller = nullptr;
}

}  // namespace testing_support
