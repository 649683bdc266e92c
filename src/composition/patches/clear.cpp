// Clear: fills the viewport with one colour and resets depth, usually the first layer.
#include <epoxy/gl.h>

#include <algorithm>

#include "composition/patch.h"
#include "composition/patch_values.h"

namespace {

// Indices into inputs, in the order the constructor adds the ports.
enum Input { Color, Enabled };

class ClearPatch : public Patch {
 public:
  explicit ClearPatch(std::string id) : Patch(std::move(id)) {
    addInput("color", PortType::Color, Value::color({0, 0, 0, 0}));
    addInput("enabled", PortType::Boolean, Value::boolean(true));
  }

  bool isConsumer() const override { return true; }

  bool execute(ExecutionContext&) override {
    // A disabled clear draws nothing and still counts as success.
    if (!inputs[Enabled].boolValue()) return true;
    const ColorRGBA c = readColor(inputs[Color], ColorRGBA{0, 0, 0, 0});
    // The framebuffer holds premultiplied colour (see gl_util.h).
    const double a = std::clamp(c.alpha, 0.0, 1.0);
    // glClear obeys the scissor box and the write masks, so state left by an earlier patch could
    // otherwise limit the clear.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glClearColor(static_cast<GLfloat>(c.red * a), static_cast<GLfloat>(c.green * a),
                 static_cast<GLfloat>(c.blue * a), static_cast<GLfloat>(a));
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    return true;
  }
};

const PatchClassRegistration registration("Clear", [](const PatchSpec& spec) {
  return std::make_unique<ClearPatch>(spec.id);
});

}  // namespace
