// Mouse: where the pointer is over the view and what its buttons do, from the renderer
// arguments. Button state lives in the patch because an event arrives only in its own frame.
#include "composition/event_types.h"
#include "composition/frame_event.h"
#include "composition/patch.h"

namespace {

enum Output { X, Y, LeftButton, RightButton, ScrollX, ScrollY, Clicked };

class MousePatch : public Patch {
 public:
  explicit MousePatch(std::string id) : Patch(std::move(id)) {
    addOutput("x", PortType::Number);
    addOutput("y", PortType::Number);
    addOutput("leftButton", PortType::Boolean);
    addOutput("rightButton", PortType::Boolean);
    addOutput("scrollX", PortType::Number);
    addOutput("scrollY", PortType::Number);
    addOutput("clicked", PortType::Boolean);
  }

  bool execute(ExecutionContext& ctx) override {
    if (const EventData* e = frameEvent_.fresh(ctx)) {
      switch (e->type) {
        case NSEventTypeLeftMouseDown:
        case NSEventTypeLeftMouseDragged:
          left_ = true;
          break;
        case NSEventTypeLeftMouseUp:
          left_ = false;
          break;
        case NSEventTypeRightMouseDown:
        case NSEventTypeRightMouseDragged:
          right_ = true;
          break;
        case NSEventTypeRightMouseUp:
          right_ = false;
          break;
        default:
          break;
      }
    }
    // Pulses describe the frame's event, so every run within the frame agrees.
    const EventData* e = ctx.event();
    const bool scroll = e != nullptr && e->type == NSEventTypeScrollWheel;
    NSPoint location = ctx.mouseLocation().pointValue();
    outputs[X] = Value::real(location.x);
    outputs[Y] = Value::real(location.y);
    outputs[LeftButton] = Value::boolean(left_);
    outputs[RightButton] = Value::boolean(right_);
    outputs[ScrollX] = Value::real(scroll ? e->deltaX : 0);
    outputs[ScrollY] = Value::real(scroll ? e->deltaY : 0);
    outputs[Clicked] = Value::boolean(e != nullptr && e->type == NSEventTypeLeftMouseDown);
    return true;
  }

 private:
  FrameEvent frameEvent_;
  bool left_ = false, right_ = false;
};

const PatchClassRegistration registration("Mouse", [](const PatchSpec& spec) {
  return std::make_unique<MousePatch>(spec.id);
});

}  // namespace
