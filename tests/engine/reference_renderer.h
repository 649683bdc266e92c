// The least a program needs to draw a fragment shader: one full-screen triangle, the program,
// the uniforms the caller sets by name, nothing else. The engine tests compare the Shader patch
// with it, and the engine benchmark times the patch against it, so it shares no code with the
// engine: it is what "the shader drawn right, with no overhead" looks like.
#pragma once

#include <epoxy/gl.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/opengl.h"

namespace reference {

class Renderer {
 public:
  // Compiles `fragmentSource` as it is (it brings its own #version) in `context`.
  Renderer(OffscreenGLContext& context, const std::string& fragmentSource) : context_(context) {
    CurrentContextScope scope(context_.context());
    const char* vertex =
        "#version 330 core\n"
        "void main() {\n"
        "  vec2 p = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1));\n"
        "  gl_Position = vec4(p - 1.0, 0.0, 1.0);\n"
        "}\n";
    GLuint vs = compile(GL_VERTEX_SHADER, vertex);
    GLuint fs = compile(GL_FRAGMENT_SHADER, fragmentSource.c_str());
    if (vs == 0 || fs == 0) return;
    program_ = glCreateProgram();
    glAttachShader(program_, vs);
    glAttachShader(program_, fs);
    glLinkProgram(program_);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = GL_FALSE;
    glGetProgramiv(program_, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
      error_ = "link: " + log(program_, true);
      glDeleteProgram(program_);
      program_ = 0;
    }
    glGenVertexArrays(1, &vertexArray_);
  }
  ~Renderer() {
    CurrentContextScope scope(context_.context());
    for (GLuint t : textures_) glDeleteTextures(1, &t);
    if (program_) glDeleteProgram(program_);
    if (vertexArray_) glDeleteVertexArrays(1, &vertexArray_);
  }
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  bool ok() const { return program_ != 0; }
  const std::string& error() const { return error_; }

  // Uniforms by name; call inside draw's `uniforms` callback (the program is in use).
  GLint at(const char* name) const { return glGetUniformLocation(program_, name); }
  // An RGBA8 picture (rows top to bottom, as ImageData holds them) bound to `unit`, t = 0 at
  // its bottom row.
  void bindPicture(const ImageData& picture, int unit, const char* sampler) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    textures_.push_back(texture);
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, texture);
    std::vector<uint8_t> flipped(picture.rgba.size());
    const size_t row = static_cast<size_t>(picture.width) * 4;
    for (int y = 0; y < picture.height; ++y)
      std::copy_n(&picture.rgba[y * row], row, &flipped[(picture.height - 1 - y) * row]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, picture.width, picture.height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, flipped.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glUniform1i(at(sampler), unit);
    glActiveTexture(GL_TEXTURE0);
  }

  // One frame: the triangle over the whole framebuffer, finished.
  void draw(const std::function<void(Renderer&)>& uniforms = {}) {
    CurrentContextScope scope(context_.context());
    glViewport(0, 0, context_.width(), context_.height());
    glDisable(GL_BLEND);
    glUseProgram(program_);
    if (uniforms) uniforms(*this);
    glBindVertexArray(vertexArray_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    CGLFlushDrawable(context_.context());
  }
  ImageData render(const std::function<void(Renderer&)>& uniforms = {}) {
    draw(uniforms);
    return context_.readPixels();
  }

 private:
  GLuint compile(GLenum stage, const char* source) {
    GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled == GL_TRUE) return shader;
    error_ = log(shader, false);
    glDeleteShader(shader);
    return 0;
  }
  static std::string log(GLuint object, bool program) {
    char text[4096] = "";
    if (program)
      glGetProgramInfoLog(object, sizeof text, nullptr, text);
    else
      glGetShaderInfoLog(object, sizeof text, nullptr, text);
    return text;
  }

  OffscreenGLContext& context_;
  GLuint program_ = 0, vertexArray_ = 0;
  std::vector<GLuint> textures_;
  std::string error_;
};

// What the shader's own tool would set: the time, the view's size and the pointer (0..1,
// origin bottom left, no button down).
struct FrameState {
  double time;
  int width, height;
  double mouseX, mouseY;
};

// How each tool compiles a shader around its text and feeds it, as far as the shaders under
// tests/shaders need.
struct Tool {
  std::string (*program)(const std::string& source);
  void (*uniforms)(Renderer& r, const FrameState& f);
};

// GLSL 1.40 still has gl_FragColor and texture2D: the sandbox's shaders compile there as
// written, once an #extension that WebGL takes anywhere (and desktop GLSL has built in) is
// commented out.
inline const Tool kSandbox{
    [](const std::string& text) {
      std::string source = text;
      for (size_t at = 0; (at = source.find("#extension", at)) != std::string::npos; at += 12)
        source.insert(at, "//");
      return "#version 140\n" + source;
    },
    [](Renderer& r, const FrameState& f) {
      glUniform1f(r.at("time"), static_cast<float>(f.time));
      glUniform2f(r.at("resolution"), f.width, f.height);
      glUniform2f(r.at("mouse"), static_cast<float>(f.mouseX), static_cast<float>(f.mouseY));
    }};
// A shader with a #version of its own (glslViewer's, a sandbox port) compiles as it is.
inline const Tool kSandboxWithVersion{[](const std::string& text) { return text; },
                                      kSandbox.uniforms};
inline const Tool kGlslViewer{[](const std::string& text) { return text; },
                              [](Renderer& r, const FrameState& f) {
                                glUniform1f(r.at("u_time"), static_cast<float>(f.time));
                                glUniform2f(r.at("u_resolution"), f.width, f.height);
                                glUniform2f(r.at("u_mouse"), static_cast<float>(f.mouseX * f.width),
                                            static_cast<float>(f.mouseY * f.height));
                              }};
inline const Tool kShadertoy{
    [](const std::string& text) {
      return "#version 330 core\n"
             "uniform vec3 iResolution; uniform float iTime; uniform vec4 iMouse;\n"
             "out vec4 shadertoyOut;\n" +
             text +
             "\nvoid main() { vec4 c; mainImage(c, gl_FragCoord.xy); shadertoyOut = vec4(c.rgb, "
             "1.0); }\n";
    },
    [](Renderer& r, const FrameState& f) {
      glUniform1f(r.at("iTime"), static_cast<float>(f.time));
      glUniform3f(r.at("iResolution"), f.width, f.height, 1);
      glUniform4f(r.at("iMouse"), 0, 0, 0, 0);
    }};

// A source file's text.
inline std::string readText(const std::string& path) {
  const NSData data = NSData::dataWithContentsOfFile(path);
  return std::string(data.bytes(), data.bytes() + data.length());
}

}  // namespace reference
