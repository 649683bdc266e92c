// QCCompositionParameterView's methods and its registration as a runtime class.
#include "composition/parameter_view/parameter_view.h"

#include <cmath>

namespace {

// While its window shows, the editor redraws at about this period (the values it shows change
// under it when the composition or the player writes inputs); hidden, it looks now and then
// whether the window is back.
constexpr double kFramePeriod = 1.0 / 30;
// Used by redrawTimerFired when the window is not visible.
constexpr double kHiddenPollPeriod = 0.25;

// The Objective-C receiver is the C++ view object itself.
QCCompositionParameterView* viewOf(id self) {
  return static_cast<QCCompositionParameterView*>(self);
}

SEL tickSelector() { return ZZ_SEL("redrawTimerFired:"); }
SEL redrawSoonSelector() { return ZZ_SEL("redrawSoon:"); }

// Button and key releases; handleEvent draws any waiting press before passing these on.
bool isRelease(int type) {
  return type == NSEventTypeLeftMouseUp || type == NSEventTypeRightMouseUp ||
         type == NSEventTypeOtherMouseUp || type == NSEventTypeKeyUp;
}

}  // namespace

// stopDrawing frees the painter and the GL context; then the renderer is released, balancing the
// retain in setCompositionRenderer.
QCCompositionParameterView::~QCCompositionParameterView() {
  stopDrawing();
  objc_release(model.renderer());
}

// Creates the painter lazily and makes `context` current only for this frame; without
// drawsBackground the heads-up look is used.
bool QCCompositionParameterView::drawInContext(CGLContextObj context, int framebufferWidth,
                                               int framebufferHeight) {
  if (context == nullptr) return false;
  if (!painter) painter = std::make_unique<ParameterPainter>();
  CurrentContextScope scope(context);
  if (!scope.ok()) return false;
  return painter->drawFrame(model, !drawsBackground, frame.size, framebufferWidth,
                            framebufferHeight, context);
}

std::optional<ImageData> parameterViewPicture(QCCompositionParameterView* view,
                                              OffscreenGLContext& context) {
  // Two frames are drawn and the second is read back; any failed frame gives nullopt.
  for (int frame = 0; frame < 2; ++frame)
    if (!view->drawInContext(context.context(), context.width(), context.height()))
      return std::nullopt;
  // The painter writes premultiplied colour, so the read pixels are unpremultiplied.
  return unpremultipliedImage(context.readPixels());
}

// The GL context is created only once per window stay; a failure sets cannotDraw, after which
// drawing is never tried again.
void QCCompositionParameterView::startDrawing() {
  if (cannotDraw || window == nullptr) return;
  if (glContext == nullptr) {
    // Nothing is shared with the player's context: the editor's GL objects are its own.
    auto format = NSOpenGLPixelFormat::initWithAttributes(
        {NSOpenGLPFADoubleBuffer, NSOpenGLPFAColorSize, 24, NSOpenGLPFAAlphaSize, 8, 0});
    glContext = format ? NSOpenGLContext::initWithFormat(format.get(), nullptr) : nullptr;
    bool hasGL = false;
    if (glContext != nullptr) {
      CurrentContextScope scope(glContext->CGLContextObj());
      hasGL = scope.ok() && parameterPainterHasGL();
    }
    if (!hasGL) {
      objc_release(glContext);
      glContext = nullptr;
      cannotDraw = true;
      return;
    }
    glContext->setView(this);
    // The heads-up look is translucent: its alpha shows where the panel is not opaque.
    glContext->setValues(0, NSOpenGLCPSurfaceOpacity);
    // Hover feedback needs the pointer's moves, and typing needs the keys.
    window->setAcceptsMouseMovedEvents(true);
    // Takes key focus only when nothing in the window has it.
    if (window->firstResponder() == nullptr) window->makeFirstResponder(this);
  }
  // tickPending keeps a single timer chain running; a delay of 0 fires on the run loop's next
  // pass.
  if (!tickPending) {
    tickPending = true;
    NSRunLoop::mainRunLoop()->performSelectorAfterDelay(this, tickSelector(), nullptr, 0);
  }
}

void QCCompositionParameterView::stopDrawing() {
  // The painter goes first, while the context is still alive, because its destructor makes that
  // context current to free textures.
  painter.reset();  // gives its GL objects back with its own context current
  objc_release(glContext);
  glContext = nullptr;
}

// The framebuffer is sized in whole points, rounded, so the painter's scale is 1.
void QCCompositionParameterView::redrawNow() {
  if (cannotDraw || glContext == nullptr || window == nullptr) return;
  const int width = static_cast<int>(std::lround(frame.size.width));
  const int height = static_cast<int>(std::lround(frame.size.height));
  if (width <= 0 || height <= 0) return;
  // A failed frame stops drawing for good.
  if (!drawInContext(glContext->CGLContextObj(), width, height)) {
    cannotDraw = true;
    stopDrawing();
    return;
  }
  glContext->flushBuffer();
}

void QCCompositionParameterView::setNeedsRedraw() {
  // Requests are coalesced into a single pending redrawSoon, and are ignored without a context or
  // a visible window.
  if (redrawPending || glContext == nullptr || window == nullptr || !window->isVisible()) return;
  redrawPending = true;
  NSRunLoop::mainRunLoop()->performSelectorAfterDelay(this, redrawSoonSelector(), nullptr, 0);
}

namespace {

// The superclass's initWithFrame: is called, and the view is then registered for dragged file
// names.
id initWithFrame(id self, SEL sel, NSRect frame) {
  // [super initWithFrame:], looked up each time so that the base stays replaceable. Naming
  // NSView's own keeps the base classes' registrations in programs that make no other view.
  IMP base = class_getMethodImplementation(
      class_getSuperclass(zzClassOf<QCCompositionParameterView>()), sel);
  if (base == nullptr) base = imp_cast(&NSView::initWithFrame);
  self = objc_callImp<id, NSRect>(base, self, sel, frame);
  if (self == nullptr) return nullptr;
  viewOf(self)->draggedTypes = {NSFilenamesPboardType};
  return self;
}

void setDelegate(id self, SEL, id delegate) { viewOf(self)->model.setDelegate(delegate); }
id delegate(id self, SEL) { return viewOf(self)->model.delegate(); }

void setCompositionRenderer(id self, SEL, id renderer) {
  QCCompositionParameterView* view = viewOf(self);
  id previous = view->model.renderer();
  // Retaining the new renderer before releasing the old one keeps a renderer set twice from being
  // freed in between.
  objc_retain(renderer);
  view->model.setRenderer(renderer);
  objc_release(previous);
  view->setNeedsRedraw();
}
id compositionRenderer(id self, SEL) { return viewOf(self)->model.renderer(); }

BOOL hasParameters(id self, SEL) { return !viewOf(self)->model.rows().empty(); }

void setDrawsBackground(id self, SEL, BOOL draws) {
  viewOf(self)->drawsBackground = draws;
  viewOf(self)->setNeedsRedraw();
}
BOOL drawsBackground(id self, SEL) { return viewOf(self)->drawsBackground; }

void viewDidMoveToWindow(id self, SEL) {
  QCCompositionParameterView* view = viewOf(self);
  if (view->window == nullptr) {
    view->stopDrawing();  // the timer finds no window and stops too
    return;
  }
  view->startDrawing();
}

void setFrame(id self, SEL, NSRect frame) {
  QCCompositionParameterView* view = viewOf(self);
  view->NSContainerView::setFrame(frame);
  // Labels are laid out again for the new height.
  view->model.layoutLabels(frame.size.height);
  view->setNeedsRedraw();
}

// Reschedules itself: every kFramePeriod while visible, every kHiddenPollPeriod while hidden. The
// chain ends when drawing failed or there is no context or window. tickPending is cleared first so
// a later startDrawing can begin a new chain.
void redrawTimerFired(id self, SEL, id) {
  QCCompositionParameterView* view = viewOf(self);
  view->tickPending = false;
  if (view->cannotDraw || view->glContext == nullptr || view->window == nullptr) return;
  const bool visible = view->window->isVisible();
  if (visible) view->redrawNow();
  // redrawNow may have failed and set cannotDraw, which ends the chain.
  if (view->cannotDraw) return;
  view->tickPending = true;
  NSRunLoop::mainRunLoop()->performSelectorAfterDelay(self, tickSelector(), nullptr,
                                                      visible ? kFramePeriod : kHiddenPollPeriod);
}

void redrawSoon(id self, SEL, id) {
  QCCompositionParameterView* view = viewOf(self);
  view->redrawPending = false;
  if (view->window != nullptr && view->window->isVisible()) view->redrawNow();
}

// One handler serves every selector in kEventHandlers; it starts drawing when needed and then
// passes the event to the painter.
void handleEvent(id self, SEL, id object) {
  QCCompositionParameterView* view = viewOf(self);
  auto* event = static_cast<NSEvent*>(object);
  if (event == nullptr) return;
  if (view->glContext == nullptr) view->startDrawing();
  if (view->glContext == nullptr) return;
  if (!view->painter) view->painter = std::make_unique<ParameterPainter>();
  const EventData& data = event->data;
  // A click or key shorter than a frame: the press must be drawn before its release is known.
  if (isRelease(data.type) && view->painter->pressWaiting()) view->redrawNow();
  // A failed redrawNow calls stopDrawing, which resets the painter, so it is checked again.
  if (!view->painter) return;
  // Window coordinates, bottom-left, to the editor's own with the origin at its top left.
  const NSPoint local{data.locationInWindow.x - view->frame.origin.x,
                      view->frame.size.height - (data.locationInWindow.y - view->frame.origin.y)};
  view->painter->handleEvent(data, local);
  view->setNeedsRedraw();
}

// flagsChanged: is listed so that a change of modifiers alone still reaches the painter.
constexpr const char* kEventHandlers[] = {
    "mouseDown:",    "mouseUp:",           "mouseDragged:",   "mouseMoved:",   "rightMouseDown:",
    "rightMouseUp:", "rightMouseDragged:", "otherMouseDown:", "otherMouseUp:", "otherMouseDragged:",
    "scrollWheel:",  "keyDown:",           "keyUp:",          "flagsChanged:",
};

bool anyImageRow(const ParameterEditorModel& model) {
  for (const ParameterRow& row : model.rows())
    if (row.kind == ParameterKind::Image) return true;
  return false;
}

// Offers a copy only for dragged files whose source allows copy or generic and when some row takes
// a picture.
uint64_t draggingEntered(id self, SEL, const NSDraggingInfo* info) {
  if (info == nullptr || info->fileNames.empty() ||
      (info->sourceOperationMask & (NSDragOperationCopy | NSDragOperationGeneric)) == 0)
    return NSDragOperationNone;
  return anyImageRow(viewOf(self)->model) ? NSDragOperationCopy : NSDragOperationNone;
}

BOOL prepareForDragOperation(id, SEL, const NSDraggingInfo*) { return YES; }

// How far below the top of the rows the pointer is, when the view is in a window.
std::optional<double> pointerDepth(const QCCompositionParameterView* view) {
  if (view->window == nullptr) return std::nullopt;
  const NSPoint mouse = NSEvent::mouseLocation();
  const NSRect content =
      NSWindow::contentRectForFrameRect(view->window->frame(), view->window->styleMask());
  // Height of the pointer above the view's bottom edge; subtracting it from the view's height
  // gives the depth below the top, and the scroll offset is added.
  const double y = mouse.y - content.origin.y - view->frame.origin.y;
  return view->frame.size.height - y + (view->painter ? view->painter->scrollY() : 0.0);
}

BOOL performDragOperation(id self, SEL, const NSDraggingInfo* info) {
  QCCompositionParameterView* view = viewOf(self);
  if (info == nullptr || info->fileNames.empty()) return NO;
  const std::optional<size_t> row = view->model.imageRowForDrop(pointerDepth(view));
  if (!row) return NO;
  // Only the first dropped file is used.
  const bool taken = view->model.setImageFromFile(*row, info->fileNames.front());
  view->setNeedsRedraw();
  return taken;
}

BOOL yes(id, SEL) { return YES; }
BOOL acceptsFirstMouse(id, SEL, id) { return YES; }

// Adds the view's methods to the runtime class with their Objective-C type encodings.
void setup(Class cls) {
  auto add = [cls](const char* name, IMP imp, const char* types) {
    class_addMethod(cls, sel_registerName(name), imp, types);
  };
  add("initWithFrame:", imp_cast(&initWithFrame), "@@:{NSRect}");
  add("setDelegate:", imp_cast(&setDelegate), "v@:@");
  add("delegate", imp_cast(&delegate), "@@:");
  add("setCompositionRenderer:", imp_cast(&setCompositionRenderer), "v@:@");
  add("compositionRenderer", imp_cast(&compositionRenderer), "@@:");
  add("hasParameters", imp_cast(&hasParameters), "c@:");
  add("setDrawsBackground:", imp_cast(&setDrawsBackground), "v@:c");
  add("drawsBackground", imp_cast(&drawsBackground), "c@:");
  add("viewDidMoveToWindow", imp_cast(&viewDidMoveToWindow), "v@:");
  add("setFrame:", imp_cast(&setFrame), "v@:{NSRect}");
  add("redrawTimerFired:", imp_cast(&redrawTimerFired), "v@:@");
  add("redrawSoon:", imp_cast(&redrawSoon), "v@:@");
  for (const char* name : kEventHandlers) add(name, imp_cast(&handleEvent), "v@:@");
  add("draggingEntered:", imp_cast(&draggingEntered), "Q@:^v");
  add("prepareForDragOperation:", imp_cast(&prepareForDragOperation), "c@:^v");
  add("performDragOperation:", imp_cast(&performDragOperation), "c@:^v");
  add("acceptsFirstResponder", imp_cast(&yes), "c@:");
  add("becomeFirstResponder", imp_cast(&yes), "c@:");
  add("resignFirstResponder", imp_cast(&yes), "c@:");
  add("acceptsFirstMouse:", imp_cast(&acceptsFirstMouse), "c@:@");
}

const RuntimeClass<QCCompositionParameterView> registration("QCCompositionParameterView",
                                                            "NSContainerView", &setup);

}  // namespace
