// The parameters panel's editor for a composition file, drawn offscreen. The engine tests and
// the program that writes the documentation's pictures of the panel (tests/tools/
// panel_pictures.cpp) build it the same way, the way the parameters window does: the window's
// input filter as the delegate, and for the heads-up look no background and white labels.
// Include it from one file per program (it registers the delegate's runtime class).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "composition/engine_composition.h"
#include "composition/parameter_view/parameter_view.h"
#include "composition/renderer.h"

namespace parameter_panel {

constexpr int kWidth = 300, kHeight = 400;  // the panel's content

// The parameters window's input filter: no underscore keys or names, no untyped or structure
// inputs.
struct FilterDelegate : objc_object {};
inline BOOL shouldDisplay(id, SEL, id, const std::string& key, const Value& attributes) {
  const Value type = attributes.objectForKey(QCPortAttributeTypeKey);
  return !hasPrefix(key, "_") &&
         !hasPrefix(attributes.objectForKey(QCPortAttributeNameKey).stringValue(), "_") &&
         !type.isNull() && !type.isEqual(Value::string(QCPortTypeStructure));
}
inline void setupFilterDelegate(Class cls) {
  class_addMethod(
      cls, sel_registerName("compositionParameterView:shouldDisplayParameterWithKey:attributes:"),
      imp_cast(&shouldDisplay), "c@:@@@");
}
namespace {
const RuntimeClass<FilterDelegate> filterDelegateClass("ParameterPanelFilterDelegate", "NSObject",
                                                       &setupFilterDelegate);
}  // namespace

// What the heads-up panel's colour walk does to the editor's static labels.
inline void setLabelColours(QCCompositionParameterView* editor, ColorRGBA colour) {
  for (NSView* view : editor->subviews())
    if (object_getClass(view) == NSTextField::viewClass() &&
        !static_cast<NSTextField*>(view)->isEditable())
      static_cast<NSTextField*>(view)->setTextColor(colour);
}

class Stage {
 public:
  // The composition at `path` (its resources beside it) with one frame rendered, so that image
  // inputs hold their pictures.
  explicit Stage(const std::string& path) {
    // The player's set-up lets the colour pickers offer opacity before anything else.
    NSColorPanel::sharedColorPanel()->setShowsAlpha(true);
    context_ = OffscreenGLContext::create(kWidth, kHeight, &error_);
    if (!context_) return;
    const Value plist = propertyListFromFile(path, &error_);
    if (!plist.isDictionary()) {
      error_ = path + ": " + (error_.empty() ? "not a dictionary" : error_);
      return;
    }
    auto bytes = dataFromPropertyList(plist, PropertyListFormat::Binary, &error_);
    if (!bytes) return;
    try {
      composition_ = newCompositionFromData(NSData(*bytes));
      renderer_ = newRenderer(context_->context(), composition_);
    } catch (const std::exception& e) {
      error_ = e.what();
      return;
    }
    MutableDictionary options;
    options.setObject(Value::string("file://" + path), "compositionURL");
    renderer_->rootPatch->userInfo.setObject(options.copy(), ".options");
    MutableDictionary arguments;
    renderer_->render(0, &arguments);
    delegate_ = zzNewInstance<FilterDelegate>();
  }
  ~Stage() {
    // Editors give their GL objects back in the context, so they go before it.
    for (QCCompositionParameterView* editor : editors_) objc_release(editor);
    objc_release(renderer_);
    objc_release(composition_);
    objc_release(delegate_);
  }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  bool ok() const { return renderer_ != nullptr; }
  const std::string& error() const { return error_; }
  EngineRenderer* renderer() { return renderer_; }
  OffscreenGLContext& context() { return *context_; }

  // An editor as the parameters window makes it; the stage keeps it.
  QCCompositionParameterView* makeEditor(bool headsUp) {
    id view = class_createInstance(objc_getClass("QCCompositionParameterView"));
    view = objc_send<id, NSRect>(view, ZZ_SEL("initWithFrame:"), NSMakeRect(0, 0, kWidth, kHeight));
    objc_send<void, id>(view, ZZ_SEL("setDelegate:"), delegate_);
    objc_send<void, id>(view, ZZ_SEL("setCompositionRenderer:"), renderer_);
    auto* editor = static_cast<QCCompositionParameterView*>(view);
    if (headsUp) {
      objc_send<void, BOOL>(view, ZZ_SEL("setDrawsBackground:"), NO);
      setLabelColours(editor, {1, 1, 1, 1});
    }
    editors_.push_back(editor);
    return editor;
  }
  std::optional<ImageData> draw(QCCompositionParameterView* editor) {
    return parameterViewPicture(editor, *context_);
  }

 private:
  std::unique_ptr<OffscreenGLContext> context_;
  EngineComposition* composition_ = nullptr;
  EngineRenderer* renderer_ = nullptr;
  id delegate_ = nullptr;
  std::vector<QCCompositionParameterView*> editors_;
  std::string error_;
};

}  // namespace parameter_panel
