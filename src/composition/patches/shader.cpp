// Shader: an author's GLSL fragment shader drawn over the whole viewport.
//
// The source is a body in our convention (a `void main()` writing `fragColor`) or a shader as
// shared for another tool; shader_source.h reads which and completes it into one program. The
// patch feeds the convention's built-in uniforms every frame and one uniform per input port.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <ctime>

#include "composition/event_types.h"
#include "composition/frame_event.h"
#include "composition/gl_util.h"
#include "composition/patch.h"
#include "composition/patch_values.h"
#include "composition/shader_source.h"

namespace {

// One row of the table that maps a type name in settings.inputs to a port type; makeShader scans
// the rows in order, and a name not among these five, or a type that is not a string, fails that
// input.
struct InputType {
  const char* name;
  PortType port;
};
const InputType kInputTypes[] = {
    {"Number", PortType::Number}, {"Boolean", PortType::Boolean}, {"Index", PortType::Index},
    {"Color", PortType::Color},   {"Image", PortType::Image},
};

// One per translated shader input, kept in port order; firstPort is the index in inputs of its
// first port, and a Vec2 also reads the port after it. Locations stay -1 until ensureProgram looks
// them up.
struct Uniform {
  ShaderInput spec;
  int firstPort = 0;
  // Taken from the last character of the uniform name, so "iChannel2" gives 2; setUniform writes
  // channelSizes_ only for 0 to 3.
  int channel = -1;  // Shadertoy's iChannel0..3
  GLint location = -1;
  GLint sizeLocation = -1;  // declared images: <name>Size
  // Samplers get units in declaration order, so the first is unit 0 and the second unit 1.
  int unit = 0;             // images: texture unit
};

// A built-in the linked program actually uses; ensureProgram drops names the program lacks, so
// setBuiltIn never runs for them.
struct BuiltIn {
  ShaderBuiltIn value;
  GLint location;
};

// Local calendar time as (year, month 1..12, day, seconds since midnight).
void calendarNow(float out[4]) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const double fraction =
      std::chrono::duration<double>(now - std::chrono::system_clock::from_time_t(seconds)).count();
  out[0] = static_cast<float>(local.tm_year + 1900);
  out[1] = static_cast<float>(local.tm_mon + 1);
  out[2] = static_cast<float>(local.tm_mday);
  // Seconds since midnight include the fraction of the current second: 14:30:05.25 gives 14*3600 +
  // 30*60 + 5 + 0.25 = 52205.25.
  out[3] = static_cast<float>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec + fraction);
}

class ShaderPatch : public Patch {
 public:
  ShaderPatch(std::string id, TranslatedShader shader, gl::BlendMode blend)
      : Patch(std::move(id)),
        fragmentSource_(std::move(shader.fragmentSource)),
        vertexSource_(shaderVertexSource(shader.kodeLifeVertexData)),
        blend_(blend) {
    // Each input's ports are added before the next input's, so firstPort is the count of ports
    // already added.
    int units = 0;
    for (ShaderInput& in : shader.inputs) {
      Uniform u;
      u.firstPort = static_cast<int>(inputPorts().size());
      for (const PortSpec& p : in.ports) addInput(p.key, p.type, p.defaultValue);
      if (in.kind == ShaderUniformKind::Sampler) u.unit = units++;
      if (shader.convention == ShaderConvention::Shadertoy && hasPrefix(in.uniform, "iChannel"))
        u.channel = in.uniform.back() - '0';
      u.spec = std::move(in);
      uniforms_.push_back(std::move(u));
    }
    // The enabled port comes after every uniform's ports; its index is kept because the number of
    // uniform ports varies.
    enabled_ = static_cast<int>(inputPorts().size());
    addInput("enabled", PortType::Boolean, Value::boolean(true));
    for (const ShaderBuiltInUniform& b : shader.builtIns) builtInNames_.push_back(b);
  }

  bool isConsumer() const override { return true; }

  // A disabled patch returns true without drawing, even when its shader failed. Uniforms are set
  // before built-ins, so ChannelResolution sends the channel sizes written by the samplers in this
  // same frame.
  bool execute(ExecutionContext& ctx) override {
    if (!inputs[enabled_].boolValue()) return true;
    if (failed_) return false;
    gl::ContextResources* shared = shared_.get();
    if (shared == nullptr) return false;
    if (!ensureProgram()) {
      logOnce("the shader does not compile: " + error_);
      return false;
    }
    // The clock advances only in frames that draw, so frame_ and delta_ count drawn frames.
    advanceClock(ctx);
    glUseProgram(program_);
    for (const Uniform& u : uniforms_) setUniform(u, *shared);
    // Samplers leave the active unit at the last sampler's unit; this makes unit 0 active again.
    glActiveTexture(GL_TEXTURE0);
    for (const BuiltIn& b : builtIns_) setBuiltIn(b, ctx);

    gl::applyBlend(blend_);
    shared->drawViewport();
    glUseProgram(0);
    return true;
  }

  // Builds the program before the first frame so a compile error is reported as a format problem;
  // failed_ keeps the result, so execute does not retry.
  void checkCompiles(std::vector<FormatProblem>& problems, const std::string& prefix) override {
    if (!ensureProgram()) problems.push_back({"patch " + prefix + id(), error_});
  }

  void releaseResources() override {
    // The program is deleted only while a context is current; program_ is reset either way so the
    // next ensureProgram builds again.
    if (program_ != 0 && CGLGetCurrentContext() != nullptr) glDeleteProgram(program_);
    program_ = 0;
    shared_.release();
  }

 private:
  // Builds the program once and binds each sampler uniform to its unit; glUniform1i acts on the
  // program in use, hence the glUseProgram around the lookups. A failure sets failed_ and is not
  // retried.
  bool ensureProgram() {
    if (program_ != 0) return true;
    if (failed_) return false;
    std::string log;
    program_ = gl::buildProgram(vertexSource_, fragmentSource_, &log);
    if (program_ == 0) {
      failed_ = true;
      error_ = describeShaderError(log);
      return false;
    }
    glUseProgram(program_);
    for (Uniform& u : uniforms_) {
      u.location = glGetUniformLocation(program_, u.spec.uniform.c_str());
      if (u.spec.kind == ShaderUniformKind::Sampler) {
        if (u.spec.sizeUniform)
          u.sizeLocation = glGetUniformLocation(program_, (u.spec.uniform + "Size").c_str());
        glUniform1i(u.location, u.unit);
      }
    }
    for (const ShaderBuiltInUniform& b : builtInNames_) {
      const GLint location = glGetUniformLocation(program_, b.name.c_str());
      // A location of -1 means the linker removed or never had the uniform, so it is not kept.
      if (location >= 0) builtIns_.push_back({b.value, location});
    }
    glUseProgram(0);
    return true;
  }

  // Frame count, time since the previous frame, and Shadertoy's view of the left button.
  void advanceClock(const ExecutionContext& ctx) {
    // On the first call frame_ and delta_ stay 0; with times 0.0 then 0.5, the second call gives
    // frame_ 1 and delta_ 0.5.
    if (started_) {
      ++frame_;
      delta_ = ctx.time - lastTime_;
    }
    started_ = true;
    lastTime_ = ctx.time;
    const NSPoint m = ctx.mouseLocation().pointValue();
    // The mouse location is a fraction of the viewport; 0.25 in an 800-pixel-wide viewport is x =
    // 200.
    const double x = m.x * ctx.viewportWidth, y = m.y * ctx.viewportHeight;
    clickFrame_ = false;
    // A left press records the click position and marks this frame as the click's; a release
    // clears down_. The drag position follows the pointer only while the button is down, so it
    // keeps its last value after release.
    if (const EventData* e = frameEvent_.fresh(ctx)) {
      if (e->type == NSEventTypeLeftMouseDown) {
        down_ = clickFrame_ = true;
        clickX_ = x;
        clickY_ = y;
      } else if (e->type == NSEventTypeLeftMouseUp) {
        down_ = false;
      }
    }
    if (down_) {
      dragX_ = x;
      dragY_ = y;
    }
  }

  void setBuiltIn(const BuiltIn& b, const ExecutionContext& ctx) const {
    const auto w = static_cast<GLfloat>(ctx.viewportWidth);
    const auto h = static_cast<GLfloat>(ctx.viewportHeight);
    const NSPoint mouse = ctx.mouseLocation().pointValue();
    switch (b.value) {
      case ShaderBuiltIn::Time:
        glUniform1f(b.location, static_cast<GLfloat>(ctx.time));
        break;
      case ShaderBuiltIn::TimeDelta:
        glUniform1f(b.location, static_cast<GLfloat>(delta_));
        break;
      case ShaderBuiltIn::FrameIndex:
        // Clamped before narrowing so a very long run does not overflow the GLint.
        glUniform1i(b.location, static_cast<GLint>(std::min<uint64_t>(frame_, INT_MAX)));
        break;
      case ShaderBuiltIn::FrameRate:
        // With no elapsed time yet (first frame, or two frames at one time) the rate is given as
        // 60.
        glUniform1f(b.location, static_cast<GLfloat>(delta_ > 0 ? 1 / delta_ : 60));
        break;
      case ShaderBuiltIn::Resolution:
        glUniform2f(b.location, w, h);
        break;
      case ShaderBuiltIn::Resolution3:
        glUniform3f(b.location, w, h, 1);
        break;
      case ShaderBuiltIn::MouseFraction:
        glUniform2f(b.location, static_cast<GLfloat>(mouse.x), static_cast<GLfloat>(mouse.y));
        break;
      case ShaderBuiltIn::MousePixels:
        glUniform2f(b.location, static_cast<GLfloat>(mouse.x * w),
                    static_cast<GLfloat>(mouse.y * h));
        break;
      // A press at (200, 150) gives (200, 150, 200, 150) in its frame, then (x, y, 200, -150)
      // while held, and (last x, last y, -200, -150) after release.
      case ShaderBuiltIn::ShadertoyMouse:
        // z is the click's x, positive while the button is down; w its y, positive only in
        // the frame of the click.
        glUniform4f(b.location, static_cast<GLfloat>(dragX_), static_cast<GLfloat>(dragY_),
                    static_cast<GLfloat>(down_ ? clickX_ : -clickX_),
                    static_cast<GLfloat>(clickFrame_ ? clickY_ : -clickY_));
        break;
      case ShaderBuiltIn::Date:
      case ShaderBuiltIn::DateMonthFromZero: {
        float date[4];
        calendarNow(date);
        // January becomes 0 for the convention that counts months from zero.
        if (b.value == ShaderBuiltIn::DateMonthFromZero) date[1] -= 1;
        glUniform4fv(b.location, 1, date);
        break;
      }
      case ShaderBuiltIn::ChannelResolution:
        // Twelve floats are four vec3 sizes, one per channel; channels without an image input stay
        // 0.
        glUniform3fv(b.location, 4, channelSizes_);
        break;
      case ShaderBuiltIn::ChannelTime: {
        const auto t = static_cast<GLfloat>(ctx.time);
        const GLfloat times[4] = {t, t, t, t};
        glUniform1fv(b.location, 4, times);
        break;
      }
      case ShaderBuiltIn::SampleRate:
        glUniform1f(b.location, 44100);
        break;
      case ShaderBuiltIn::PassIndex:
        glUniform1i(b.location, 0);
        break;
    }
  }

  void setUniform(const Uniform& u, gl::ContextResources& shared) {
    // Every kind reads its first port; only Vec2 reads a second.
    const Value& v = inputs[u.firstPort];
    switch (u.spec.kind) {
      case ShaderUniformKind::Float:
        glUniform1f(u.location, static_cast<GLfloat>(readNumber(v, 0)));
        break;
      case ShaderUniformKind::Bool:
        glUniform1i(u.location, v.boolValue() ? 1 : 0);
        break;
      case ShaderUniformKind::Int: {
        // Negative input clamps to 0 and fractions truncate. With indexValues {1, 4, 9}, an input
        // of 7.6 becomes index 7, limited to the last entry, so 9 is sent; without values, 2.7
        // sends 2.
        const double index = std::clamp(readNumber(v, 0), 0.0, double(INT_MAX));
        const std::vector<int>& values = u.spec.indexValues;
        glUniform1i(u.location,
                    values.empty()
                        ? static_cast<GLint>(index)
                        : values[std::min(static_cast<size_t>(index), values.size() - 1)]);
        break;
      }
      case ShaderUniformKind::Vec2:
        glUniform2f(u.location, static_cast<GLfloat>(readNumber(v, 0)),
                    static_cast<GLfloat>(readNumber(inputs[u.firstPort + 1], 0)));
        break;
      case ShaderUniformKind::Vec3:
      case ShaderUniformKind::Vec4: {
        const ColorRGBA c = readColor(v, {0, 0, 0, 1});
        if (u.spec.kind == ShaderUniformKind::Vec3)
          glUniform3f(u.location, static_cast<GLfloat>(c.red), static_cast<GLfloat>(c.green),
                      static_cast<GLfloat>(c.blue));
        else
          glUniform4f(u.location, static_cast<GLfloat>(c.red), static_cast<GLfloat>(c.green),
                      static_cast<GLfloat>(c.blue), static_cast<GLfloat>(c.alpha));
        break;
      }
      case ShaderUniformKind::Sampler: {
        glActiveTexture(GL_TEXTURE0 + u.unit);
        // An absent image samples as black (texture 0 is incomplete) with size 0×0.
        if (shared.texture(v) == 0) glBindTexture(GL_TEXTURE_2D, 0);
        const ImageData* image = readImage(v);
        const GLfloat width = image ? static_cast<GLfloat>(image->width) : 0.0f;
        const GLfloat height = image ? static_cast<GLfloat>(image->height) : 0.0f;
        if (u.sizeLocation >= 0) glUniform2f(u.sizeLocation, width, height);
        if (u.channel >= 0 && u.channel < 4) {
          channelSizes_[u.channel * 3] = width;
          channelSizes_[u.channel * 3 + 1] = height;
          channelSizes_[u.channel * 3 + 2] = 1;
        }
        break;
      }
    }
  }

  std::string fragmentSource_;
  // A pointer chosen by shaderVertexSource, not a copy.
  const char* vertexSource_;
  std::vector<Uniform> uniforms_;
  std::vector<ShaderBuiltInUniform> builtInNames_;
  std::vector<BuiltIn> builtIns_;
  gl::BlendMode blend_;
  int enabled_ = 0;
  gl::SharedGL shared_;
  GLuint program_ = 0;
  // Stays set after a failed build, including across releaseResources, so a broken shader is built
  // only once.
  bool failed_ = false;
  std::string error_;
  // The clock and the pointer as the conventions count them.
  bool started_ = false;
  uint64_t frame_ = 0;
  double lastTime_ = 0, delta_ = 0;
  FrameEvent frameEvent_;
  bool down_ = false, clickFrame_ = false;
  double dragX_ = 0, dragY_ = 0, clickX_ = 0, clickY_ = 0;
  GLfloat channelSizes_[12] = {};
};

std::unique_ptr<Patch> makeShader(const PatchSpec& spec) {
  const std::string* body = spec.settings.objectForKey("source").stringPtr();
  // A source of only whitespace counts as missing.
  if (body != nullptr && body->find_first_not_of(" \t\r\n") == std::string::npos) body = nullptr;
  // Failing does not return yet, so the inputs and blend settings are also checked and every
  // settings problem is reported in one pass.
  if (body == nullptr) spec.fail("settings.source", "missing, empty or not a string");

  std::vector<DeclaredShaderInput> declared;
  Value declaredValue = spec.settings.objectForKey("inputs");
  if (!declaredValue.isNull() && !declaredValue.isDictionary())
    spec.fail("settings.inputs", "not a dictionary");
  if (const auto* entries = declaredValue.dictionaryPtr()) {
    for (const auto& [name, typeValue] : *entries) {
      const std::string where = "settings.inputs." + name;
      if (!isGlslName(name)) {
        spec.fail(where, "not a usable GLSL name");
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
      // An Image input "tex" gets a size uniform "texSize", so an input declared under that name
      // is refused.
      if (type->port == PortType::Image && entries->count(name + "Size")) {
        spec.fail(where, "clashes with the input " + name + "Size (the image's size uniform)");
        continue;
      }
      declared.push_back({name, type->port});
    }
  }
  const gl::BlendMode blend = gl::blendSetting(spec);
  if (body == nullptr) return nullptr;

  TranslatedShader shader = translateShader(*body, declared);
  // Problems with a place are reported under settings., the others under settings.source.
  for (const FormatProblem& problem : shader.problems)
    spec.fail(problem.place.empty() ? "settings.source" : "settings." + problem.place,
              problem.message);
  if (!shader.problems.empty()) return nullptr;
  return std::make_unique<ShaderPatch>(spec.id, std::move(shader), blend);
}

// Makes the factory known under the name "Shader".
const PatchClassRegistration registration("Shader", &makeShader);

}  // namespace
