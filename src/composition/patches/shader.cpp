// Shader: an author's GLSL fragment shader drawn over the whole viewport.
//
// The author writes only the body — a `void main()` that writes `fragColor` — and the patch
// puts the version, the output, the built-in uniforms (time, resolution, mouse) and one uniform
// per declared input in front of it. Errors are reported in the author's line numbers: the
// driver's are shifted back by the length of that preamble.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>

#include "composition/gl_util.h"
#include "composition/patch.h"
#include "composition/patch_values.h"

namespace {

struct InputType {
  const char* name;
  PortType port;
  const char* glsl;
};
const InputType kInputTypes[] = {
    {"Number", PortType::Number, "float"},   {"Boolean", PortType::Boolean, "bool"},
    {"Index", PortType::Index, "int"},       {"Color", PortType::Color, "vec4"},
    {"Image", PortType::Image, "sampler2D"},
};

// Names the preamble or the patch itself already uses.
const char* const kReservedNames[] = {"time",    "resolution", "mouse", "fragColor",
                                      "enabled", "main",       "corner"};

// GL 3.3 guarantees this many texture units to a fragment shader.
constexpr int kMaxImageInputs = 16;

const char* const kVertexSource = R"(#version 330 core
layout(location = 0) in vec2 corner;
void main() { gl_Position = vec4(corner, 0.0, 1.0); }
)";

bool isGlslIdentifier(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  // GLSL reserves both for the implementation.
  return !hasPrefix(name, "gl_") && name.find("__") == std::string_view::npos;
}

size_t countLines(std::string_view text) { return std::count(text.begin(), text.end(), '\n'); }

// An author's own #version line would come after ours and be refused; it is blanked, keeping
// the line so that error numbers still match.
std::string withoutVersionLine(std::string body) {
  size_t start = body.find_first_not_of(" \t\r\n");
  if (start != std::string::npos && body.compare(start, 8, "#version") == 0) {
    size_t end = body.find('\n', start);
    body.erase(start, (end == std::string::npos ? body.size() : end) - start);
  }
  return body;
}

struct Uniform {
  std::string name;
  PortType type;
  GLint location = -1;
  GLint sizeLocation = -1;  // images: <name>Size
  int unit = 0;             // images: texture unit
};

class ShaderPatch : public Patch {
 public:
  ShaderPatch(std::string id, std::string fragmentSource, int preambleLines,
              std::vector<Uniform> uniforms, gl::BlendMode blend)
      : Patch(std::move(id)),
        fragmentSource_(std::move(fragmentSource)),
        preambleLines_(preambleLines),
        uniforms_(std::move(uniforms)),
        blend_(blend) {
    for (const Uniform& u : uniforms_) addInput(u.name, u.type, defaultFor(u.type));
    enabled_ = static_cast<int>(inputPorts().size());
    addInput("enabled", PortType::Boolean, Value::boolean(true));
  }

  bool isConsumer() const override { return true; }

  bool execute(ExecutionContext& ctx) override {
    if (!inputs[enabled_].boolValue()) return true;
    if (failed_) return false;
    gl::ContextResources* shared = shared_.get();
    if (shared == nullptr || !ensureProgram()) return false;

    glUseProgram(program_);
    glUniform1f(time_, static_cast<GLfloat>(ctx.time));
    glUniform2f(resolution_, static_cast<GLfloat>(ctx.viewportWidth),
                static_cast<GLfloat>(ctx.viewportHeight));
    const NSPoint mouse = ctx.mouseLocation().pointValue();
    glUniform2f(mouse_, static_cast<GLfloat>(mouse.x), static_cast<GLfloat>(mouse.y));
    for (size_t i = 0; i < uniforms_.size(); ++i) setUniform(uniforms_[i], inputs[i], *shared);
    glActiveTexture(GL_TEXTURE0);

    gl::applyBlend(blend_);
    shared->drawQuad();
    glUseProgram(0);
    return true;
  }

  void releaseResources() override {
    if (program_ != 0 && CGLGetCurrentContext() != nullptr) glDeleteProgram(program_);
    program_ = 0;
    shared_.release();
  }

 private:
  static Value defaultFor(PortType type) {
    switch (type) {
      case PortType::Boolean:
        return Value::boolean(false);
      case PortType::Index:
        return Value::integer(0);
      case PortType::Color:
        return Value::color({0, 0, 0, 1});
      case PortType::Number:
        return Value::real(0);
      default:
        return {};
    }
  }

  bool ensureProgram() {
    if (program_ != 0) return true;
    std::string log;
    program_ = gl::buildProgram(kVertexSource, fragmentSource_, &log);
    if (program_ == 0) {
      failed_ = true;
      logOnce("the shader does not compile: " + gl::shaderErrorLine(log, preambleLines_));
      return false;
    }
    time_ = glGetUniformLocation(program_, "time");
    resolution_ = glGetUniformLocation(program_, "resolution");
    mouse_ = glGetUniformLocation(program_, "mouse");
    glUseProgram(program_);
    for (Uniform& u : uniforms_) {
      u.location = glGetUniformLocation(program_, u.name.c_str());
      if (u.type == PortType::Image) {
        u.sizeLocation = glGetUniformLocation(program_, (u.name + "Size").c_str());
        glUniform1i(u.location, u.unit);
      }
    }
    return true;
  }

  static void setUniform(const Uniform& u, const Value& v, gl::ContextResources& shared) {
    switch (u.type) {
      case PortType::Number:
        glUniform1f(u.location, static_cast<GLfloat>(readNumber(v, 0)));
        break;
      case PortType::Boolean:
        glUniform1i(u.location, v.boolValue() ? 1 : 0);
        break;
      case PortType::Index:
        glUniform1i(u.location,
                    static_cast<GLint>(std::clamp(readNumber(v, 0), 0.0, double(INT_MAX))));
        break;
      case PortType::Color: {
        const ColorRGBA c = readColor(v, {0, 0, 0, 1});
        glUniform4f(u.location, static_cast<GLfloat>(c.red), static_cast<GLfloat>(c.green),
                    static_cast<GLfloat>(c.blue), static_cast<GLfloat>(c.alpha));
        break;
      }
      case PortType::Image: {
        glActiveTexture(GL_TEXTURE0 + u.unit);
        // An absent image samples as black (texture 0 is incomplete) with size 0×0.
        if (shared.texture(v) == 0) glBindTexture(GL_TEXTURE_2D, 0);
        const ImageData* image = readImage(v);
        glUniform2f(u.sizeLocation, image ? static_cast<GLfloat>(image->width) : 0.0f,
                    image ? static_cast<GLfloat>(image->height) : 0.0f);
        break;
      }
      default:
        break;
    }
  }

  std::string fragmentSource_;
  int preambleLines_;
  std::vector<Uniform> uniforms_;
  gl::BlendMode blend_;
  int enabled_ = 0;
  gl::SharedGL shared_;
  GLuint program_ = 0;
  bool failed_ = false;
  GLint time_ = -1, resolution_ = -1, mouse_ = -1;
};

std::unique_ptr<Patch> makeShader(const PatchSpec& spec) {
  const std::string* body = spec.settings.objectForKey("source").stringPtr();
  if (body == nullptr || body->find_first_not_of(" \t\r\n") == std::string::npos)
    spec.fail("settings.source", "missing, empty or not a string");

  std::vector<Uniform> uniforms;
  Value declared = spec.settings.objectForKey("inputs");
  if (!declared.isNull() && !declared.isDictionary())
    spec.fail("settings.inputs", "not a dictionary");
  int images = 0;
  if (const auto* entries = declared.dictionaryPtr()) {
    for (const auto& [name, typeValue] : *entries) {
      const std::string where = "settings.inputs." + name;
      if (!isGlslIdentifier(name)) {
        spec.fail(where, "not a usable GLSL name");
        continue;
      }
      if (std::find(std::begin(kReservedNames), std::end(kReservedNames), name) !=
          std::end(kReservedNames)) {
        spec.fail(where, "the name is taken by a built-in uniform or port");
        continue;
      }
      const std::string* typeName = typeValue.stringPtr();
      const InputType* type = nullptr;
      for (const InputType& row : kInputTypes)
        if (typeName && *typeName == row.name) type = &row;
      if (type == nullptr) {
        spec.fail(where, "a shader input is Number, Boolean, Index, Color or Image");
        continue;
      }
      Uniform u{name, type->port};
      if (type->port == PortType::Image) {
        if (entries->count(name + "Size")) {
          spec.fail(where, "clashes with the input " + name + "Size (the image's size uniform)");
          continue;
        }
        u.unit = images++;
      }
      uniforms.push_back(std::move(u));
    }
  }
  if (images > kMaxImageInputs)
    spec.fail("settings.inputs", "at most " + std::to_string(kMaxImageInputs) + " Image inputs");
  const gl::BlendMode blend = gl::blendSetting(spec);
  if (body == nullptr) return nullptr;

  std::string preamble =
      "#version 330 core\n"
      "out vec4 fragColor;\n"
      "uniform float time;\n"
      "uniform vec2 resolution;\n"
      "uniform vec2 mouse;\n";
  for (const Uniform& u : uniforms) {
    for (const InputType& row : kInputTypes)
      if (row.port == u.type) preamble += std::string("uniform ") + row.glsl + " " + u.name + ";\n";
    if (u.type == PortType::Image) preamble += "uniform vec2 " + u.name + "Size;\n";
  }
  const int preambleLines = static_cast<int>(countLines(preamble));
  return std::make_unique<ShaderPatch>(spec.id, preamble + withoutVersionLine(*body), preambleLines,
                                       std::move(uniforms), blend);
}

const PatchClassRegistration registration("Shader", &makeShader);

}  // namespace
