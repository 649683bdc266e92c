// QCCompositionParameterView: the composition framework's editor of a renderer's published
// inputs. It lists the inputs in the renderer's order, asks its delegate which to show, gives
// each a label (a static NSTextField subview) and an editor for its type, writes every edit to
// the renderer and tells the delegate of it. Drawn with Dear ImGui in a GL context of its own
// once the view is in a window; the model (parameter_model.h) works without any drawing.
//
// Runtime class "QCCompositionParameterView" (superclass "NSContainerView"). Methods, all on
// the main thread:
//   -initWithFrame:                 id (id, SEL, NSRect); accepts file drags
//   -setDelegate:, -delegate        void (id, SEL, id) / id (id, SEL); not retained
//   -setCompositionRenderer:        void (id, SEL, id renderer); retained, the previous one
//                                   given up; the rows and their labels are made now
//   -compositionRenderer            id (id, SEL); not retained for the caller
//   -hasParameters                  BOOL (id, SEL); YES when the delegate lets any input show
//   -setDrawsBackground:            void (id, SEL, BOOL); NO gives the heads-up look: dark and
//                                   translucent (labels are whatever colour their fields have)
//   -drawsBackground                BOOL (id, SEL); YES when made
//   -viewDidMoveToWindow            void (id, SEL); starts drawing when `window` is set: a GL
//                                   context attached to the view, redrawn after each event and
//                                   about 30 times a second while the window is visible. Where
//                                   the contexts have no GL behind them (the fake backend)
//                                   nothing is drawn and no timer runs. An event reaching a view
//                                   that has a window but has not been told starts it as well
//   -setFrame:                      void (id, SEL, NSRect); the labels follow
//   mouse, wheel and key handlers   void (id, SEL, id event): input for the editors
//   -draggingEntered:               uint64_t (id, SEL, const NSDraggingInfo*): copy when a file
//                                   is offered and an image input is shown
//   -performDragOperation:          BOOL (id, SEL, const NSDraggingInfo*): the first file goes
//                                   to the image row under the pointer (or the only one); NO,
//                                   with the input unchanged and a message on the row, for a
//                                   file that is no picture
// Delegate methods, sent when implemented:
//   -compositionParameterView:shouldDisplayParameterWithKey:attributes:
//                                   BOOL (id, SEL, id view, const std::string& key,
//                                   const Value& attributes)
//   -compositionParameterView:didChangeParameterWithKey:
//                                   void (id, SEL, id view, const std::string& key), once per
//                                   change, after the renderer has the new value
// Colour editors offer alpha when NSColorPanel::sharedColorPanel()->showsAlpha().
#pragma once

#include <memory>
#include <optional>

#include "composition/parameter_view/parameter_model.h"
#include "composition/parameter_view/parameter_painter.h"

struct QCCompositionParameterView : NSContainerView {
  QCCompositionParameterView() : model(this) {}
  ~QCCompositionParameterView() override;

  // Draws one frame into `context`, which covers `framebufferWidth` × `framebufferHeight`
  // pixels, and leaves it unflushed. NO when no real GL is behind the context or the editor
  // already draws into another one (an editor draws into one context all its life; that
  // context must outlive the editor). Main thread.
  bool drawInContext(CGLContextObj context, int framebufferWidth, int framebufferHeight);

  ParameterEditorModel model;
  bool drawsBackground = true;

  // Drawing in the view's window.
  void startDrawing();
  void redrawNow();
  void setNeedsRedraw();
  void stopDrawing();
  std::unique_ptr<ParameterPainter> painter;
  NSOpenGLContext* glContext = nullptr;  // owned
  bool cannotDraw = false;               // no GL behind the contexts here
  bool tickPending = false;
  bool redrawPending = false;
};

// The editor drawn without a window, for the documentation's pictures and the engine tests:
// two frames (the first settles the layout) into `context`, read back in straight colour as
// image files hold it. Nothing when the context has no GL. Main thread; as with drawInContext,
// the context must outlive the editor.
std::optional<ImageData> parameterViewPicture(QCCompositionParameterView* view,
                                              OffscreenGLContext& context);
