// The parameters window: construction at set-up, showing and dismissing with fades, the
// editor's input filter and the Help command.
#include "controller/parameters_window.h"

#include "controller/runner_controller.h"
#include "package/player_settings.h"
#include "platform/appkit_controls.h"
#include "platform/composition.h"
#include "platform/coregraphics.h"

namespace {

constexpr int kBackingStoreBuffered = 2;
// Help addresses shorter than this are not worth opening ("http://" alone is seven); set-up
// keeps the menu item from seven on, so a seven-character address gives a command that does
// nothing.
constexpr size_t kShortestHelpAddress = 8;

RunnerController* controllerOf(id self) { return static_cast<RunnerController*>(self); }

void setParametersVisible(RunnerController* self, bool visible) {
  Value value = Value::boolean(visible);
  SpinLockGuard guard(self->dictLock);
  self->_winDictInput.setObject(std::move(value), "parametersVisible");
}

void parameters(id self, SEL, id) {
  RunnerController* controller = controllerOf(self);
  NSWindow* panel = controller->parameterWindow;
  if (panel == nullptr) return;
  // Reopened while it fades out: it stays.
  NSRunLoop::mainRunLoop()->cancelPreviousPerformRequests(panel, ZZ_SEL("close"), nullptr);
  panel->animator().setAlphaValue(1.0);
  panel->makeKeyAndOrderFront(self);
  setParametersVisible(controller, true);
}

BOOL windowShouldClose(id self, SEL, id window) {
  RunnerController* controller = controllerOf(self);
  NSWindow* panel = controller->parameterWindow;
  if (panel == nullptr || window != static_cast<id>(panel)) return YES;
  // The panel fades out and leaves the screen a second later, without asking again; it is
  // never destroyed, so that every showing reuses it.
  panel->animator().setAlphaValue(0.0);
  NSRunLoop::mainRunLoop()->performSelectorAfterDelay(panel, ZZ_SEL("close"), nullptr,
                                                      kParametersCloseDelay);
  setParametersVisible(controller, false);
  if (controller->appWindow) controller->appWindow->makeKeyWindow();
  return NO;
}

BOOL shouldDisplayParameter(id, SEL, id, const std::string& key, const Value& attributes) {
  // Underscores mark what the composition keeps to itself: the protocol inputs among others.
  if (hasPrefix(key, "_")) return NO;
  if (const std::string* name = attributes.objectForKey(QCPortAttributeNameKey).stringPtr();
      name != nullptr && hasPrefix(*name, "_"))
    return NO;
  const Value type = attributes.objectForKey(QCPortAttributeTypeKey);
  if (type.isNull()) return NO;
  // A structure has no editor a user could work.
  return !type.isEqual(Value::string(QCPortTypeStructure));
}

void showHelp(id, SEL, id) {
  const Value help = NSBundle::mainBundle()->infoDictionary().objectForKey("helpURL");
  const std::string* address = help.stringPtr();
  if (address == nullptr || utf16Length(*address) < kShortestHelpAddress) return;
  std::optional<NSURL> url = NSURL::URLWithString(*address);
  if (!url) return;
  NSWorkspace::sharedWorkspace()->openURL(*url);
}

}  // namespace

NSRect parametersWindowContentRect(NSRect screen) {
  return NSMakeRect(screen.origin.x + screen.size.width * 0.25 - kParametersWindowSize.width / 2,
                    screen.origin.y + screen.size.height * 0.5 - kParametersWindowSize.height / 2,
                    kParametersWindowSize.width, kParametersWindowSize.height);
}

void whitenStaticTextFields(NSView* view) {
  if (view == nullptr) return;
  const Class textFieldClass = NSTextField::viewClass();
  for (NSView* subview : view->subviewsOfView()) {
    // Exactly NSTextField: a subclass draws its own way.
    if (object_getClass(subview) == textFieldClass) {
      auto* field = static_cast<NSTextField*>(subview);
      if (!field->isEditable()) field->setTextColor(ColorRGBA{1, 1, 1, 1});
    }
    whitenStaticTextFields(subview);
  }
}

void setUpParametersWindow(RunnerController* self, NSRect screen) {
  const int look = settingInt(self->compositionDict, Setting::Parameters);
  if (look == 0) return;

  id editor = self->qcparamView;
  if (editor == nullptr) {
    editor = class_createInstance(objc_getClass("QCCompositionParameterView"));
    editor = objc_send<id, NSRect>(editor, ZZ_SEL("initWithFrame:"),
                                   NSRect{{0, 0}, kParametersWindowSize});
    self->qcparamView = editor;
    objc_send<void, id>(editor, ZZ_SEL("setDelegate:"), self);
  }
  objc_send<void, id>(editor, ZZ_SEL("setCompositionRenderer:"), self->renderer);
  if (self->parameterWindow != nullptr || !objc_send<BOOL>(editor, ZZ_SEL("hasParameters"))) return;

  const NSRect content = parametersWindowContentRect(screen);
  const bool headsUp = look != 1;
  if (headsUp) objc_send<void, BOOL>(editor, ZZ_SEL("setDrawsBackground:"), NO);
  NSWindow* panel = NSWindow::initWithContentRect(
      content, headsUp ? kParametersHUDPanelMask : kParametersPanelMask, kBackingStoreBuffered,
      true);
  if (panel == nullptr) return;
  if (headsUp) {
    whitenStaticTextFields(static_cast<NSView*>(editor));
    // The editor's dark background is translucent only over a window that is not opaque.
    panel->setOpaque(false);
  }

  panel->setAlphaValue(0.0);
  panel->setDelegate(self);
  panel->setHidesOnDeactivate(false);
  // A window made here has no content view of its own to hold the editor.
  id contentView = class_createInstance(NSContainerView::viewClass());
  contentView =
      objc_send<id, NSRect>(contentView, ZZ_SEL("initWithFrame:"), NSRect{{0, 0}, content.size});
  panel->setContentView(static_cast<NSView*>(contentView));
  objc_release(contentView);  // the panel holds it
  static_cast<NSContainerView*>(panel->contentView())->addSubview(static_cast<NSView*>(editor));
  self->parameterWindow = panel;
  keepParametersWindowAbove(self);
}

void keepParametersWindowAbove(RunnerController* self) {
  NSWindow* panel = self->parameterWindow;
  if (panel == nullptr || self->appWindow == nullptr) return;
  // One above, computed in 32 bits like the levels themselves.
  const auto above = static_cast<CGWindowLevel>(
      static_cast<uint32_t>(static_cast<CGWindowLevel>(self->appWindow->level())) + 1u);
  if (static_cast<CGWindowLevel>(panel->level()) != above) panel->setLevel(above);
}

void addParametersWindowMethods(Class cls) {
  class_addMethod(cls, sel_registerName("parameters:"), imp_cast(&parameters), "v@:@");
  class_addMethod(cls, sel_registerName("windowShouldClose:"), imp_cast(&windowShouldClose),
                  "c@:@");
  class_addMethod(cls, sel_registerName("showHelp:"), imp_cast(&showHelp), "v@:@");
  class_addMethod(cls,
                  sel_registerName("compositionParameterView:shouldDisplayParameterWithKey:"
                                   "attributes:"),
                  imp_cast(&shouldDisplayParameter), "c@:@@@");
}
