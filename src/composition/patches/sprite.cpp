// Sprite: a rectangle of colour, optionally textured with an image, placed in the viewport.
//
// Positions and sizes are fractions of the viewport with the origin at its bottom left, so a
// composition looks the same at any window size: (x, y) = (0.5, 0.5) is the centre, width 1 is
// the viewport's width. The image is stretched over the rectangle and multiplied by the colour.
#include <algorithm>

#include "composition/gl_util.h"
#include "composition/patch.h"
#include "composition/patch_values.h"
#include "composition/shader_source.h"

namespace {

enum Input { X, Y, Width, Height, Color, Image, Enabled };

const char* const kVertexSource = R"(#version 330 core
layout(location = 0) in vec2 corner;
uniform vec4 rect;  // centre, then half the size, in 0..1 of the viewport
out vec2 uv;
void main() {
  uv = corner * 0.5 + 0.5;
  gl_Position = vec4((rect.xy + corner * rect.zw) * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char* const kFragmentSource = R"(#version 330 core
in vec2 uv;
out vec4 fragColor;
uniform vec4 color;  // premultiplied
uniform bool textured;
uniform sampler2D image;
void main() {
  fragColor = textured ? color * texture(image, uv) : color;
}
)";

class SpritePatch : public Patch {
 public:
  SpritePatch(std::string id, gl::BlendMode blend) : Patch(std::move(id)), blend_(blend) {
    addInput("x", PortType::Number, Value::real(0.5));
    addInput("y", PortType::Number, Value::real(0.5));
    addInput("width", PortType::Number, Value::real(1));
    addInput("height", PortType::Number, Value::real(1));
    addInput("color", PortType::Color, Value::color({1, 1, 1, 1}));
    addInput("image", PortType::Image);
    addInput("enabled", PortType::Boolean, Value::boolean(true));
  }

  bool isConsumer() const override { return true; }

  bool execute(ExecutionContext&) override {
    if (!inputs[Enabled].boolValue()) return true;
    gl::ContextResources* shared = shared_.get();
    if (shared == nullptr) return false;
    std::string log;
    GLuint program = shared->builtInProgram("Sprite", kVertexSource, kFragmentSource, &log);
    if (program == 0) {
      logOnce("the sprite program does not build: " + describeShaderError(log));
      return false;
    }
    if (program != program_) {
      program_ = program;
      rect_ = glGetUniformLocation(program, "rect");
      color_ = glGetUniformLocation(program, "color");
      textured_ = glGetUniformLocation(program, "textured");
      image_ = glGetUniformLocation(program, "image");
    }

    const ColorRGBA c = readColor(inputs[Color], {1, 1, 1, 1});
    const double a = std::clamp(c.alpha, 0.0, 1.0);
    glUseProgram(program);
    glUniform4f(rect_, static_cast<GLfloat>(readNumber(inputs[X], 0.5)),
                static_cast<GLfloat>(readNumber(inputs[Y], 0.5)),
                static_cast<GLfloat>(readNumber(inputs[Width], 1) / 2),
                static_cast<GLfloat>(readNumber(inputs[Height], 1) / 2));
    glUniform4f(color_, static_cast<GLfloat>(c.red * a), static_cast<GLfloat>(c.green * a),
                static_cast<GLfloat>(c.blue * a), static_cast<GLfloat>(a));
    glActiveTexture(GL_TEXTURE0);
    const bool textured = shared->texture(inputs[Image]) != 0;
    glUniform1i(textured_, textured ? 1 : 0);
    glUniform1i(image_, 0);
    gl::applyBlend(blend_);
    shared->drawQuad();
    glUseProgram(0);
    return true;
  }

  void releaseResources() override {
    program_ = 0;  // the shared program goes with the context's other shared objects
    shared_.release();
  }

 private:
  gl::BlendMode blend_;
  gl::SharedGL shared_;
  GLuint program_ = 0;
  GLint rect_ = -1, color_ = -1, textured_ = -1, image_ = -1;
};

const PatchClassRegistration registration("Sprite", [](const PatchSpec& spec) {
  return std::make_unique<SpritePatch>(spec.id, gl::blendSetting(spec));
});

}  // namespace
