// The parameter editor's drawing and input: Dear ImGui with its OpenGL 3 renderer, one ImGui
// context per editor, fed from the events the editor view receives.
//
// Contracts (main thread):
//   ParameterPainter()              an ImGui context of its own; no GL needed yet
//   handleEvent(e, point)           one NSEvent's worth of input; `point` is the pointer in the
//                                   editor's coordinates with the origin at the top left
//   pressWaiting()                  a button or key went down and no frame has seen it yet (a
//                                   release applied now would make the press invisible)
//   drawFrame(...)                  one frame into the GL context current on this thread (the
//                                   caller makes `context` current). The first frame sets up the
//                                   renderer backend in that context; NO when no real GL is
//                                   current (the fake backend) or `context` is another one than
//                                   the first frame's: an editor draws into one context
//   releaseGL()                     with the first frame's context current: gives back textures
//                                   and the backend's objects; the destructor expects it done
//   scrollY()                       how far the rows are scrolled, for drops
#pragma once

#include <map>
#include <memory>
#include <string>

#include "composition/parameter_view/parameter_model.h"
#include "platform/opengl.h"

struct ImGuiContext;

class ParameterPainter {
 public:
  ParameterPainter();
  ~ParameterPainter();
  ParameterPainter(const ParameterPainter&) = delete;
  ParameterPainter& operator=(const ParameterPainter&) = delete;

  void handleEvent(const EventData& event, NSPoint topLeftPoint);
  bool pressWaiting() const { return pressWaiting_; }

  // `size` is the editor's size in points, `framebufferWidth` × `framebufferHeight` the pixels
  // it covers. `headsUp`: the dark, translucent look of a heads-up panel.
  bool drawFrame(ParameterEditorModel& model, bool headsUp, NSSize size, int framebufferWidth,
                 int framebufferHeight, CGLContextObj context);
  void releaseGL();
  double scrollY() const { return scrollY_; }

 private:
  struct Thumbnail {
    Value source;  // held so that its picture's identity stays unique while cached
    unsigned texture = 0;
    int width = 0, height = 0;
  };
  bool setUpGL(CGLContextObj context);
  void applyLook(bool headsUp);
  void drawRows(ParameterEditorModel& model);
  void drawRow(ParameterEditorModel& model, size_t index);
  void drawImageEditor(ParameterEditorModel& model, size_t index, const Value& value, float width);
  const Thumbnail* thumbnailFor(const std::string& key, const Value& value);

  ImGuiContext* imgui_ = nullptr;
  CGLContextObj glContext_ = nullptr;  // the context the backend was set up in
  bool glReady_ = false;
  int look_ = -1;  // 0 utility, 1 heads-up, -1 none yet
  bool pressWaiting_ = false;
  double lastFrameTime_ = 0;
  double scrollY_ = 0;
  std::map<std::string, Thumbnail> thumbnails_;
};

// Whether a real GL context is current on this thread (a fake backend's contexts have nothing
// behind them). Loads the GL entry points the first time.
bool parameterPainterHasGL();
