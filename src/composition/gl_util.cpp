/*
 * Builds shader programs, sets blending for premultiplied colour, and keeps one ContextResources
 * per GL context. Each ContextResources holds the shared quad, the built-in programs and an image
 * texture cache. Patches reach these through SharedGL, which finds or creates its context's entry
 * in a mutex-guarded registry and counts its users. The last user to leave erases the entry, and
 * deletes the GL objects only when that context is current. Textures are cached by image pointer
 * with a least-recently-used clock, and an evicted texture name is reused for the next picture.
 */
#include "composition/gl_util.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>

#include "composition/patch.h"
#include "composition/patch_values.h"

namespace gl {

namespace {

// Bounds of the texture cache. Images that changed stay cached until pushed out, so the bounds
// cap what stale entries can hold on to (the GL texture and the CPU picture it keeps alive).
constexpr size_t kMaxTextures = 64;
// 128 MiB, counted as the total size of the cached images' RGBA bytes.
constexpr size_t kMaxTextureBytes = size_t(128) << 20;

std::string infoLog(GLuint object, bool program) {
  GLint length = 0;
  if (program)
    glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  else
    glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  // At least one byte, so the buffer is valid when the driver reports no log; the written length
  // then trims it, and an empty result becomes a fixed message.
  std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
  GLsizei written = 0;
  if (program)
    glGetProgramInfoLog(object, length, &written, log.data());
  else
    glGetShaderInfoLog(object, length, &written, log.data());
  log.resize(static_cast<size_t>(std::max(written, 0)));
  return log.empty() ? "no information from the driver" : log;
}

// One entry per GL context; users counts the SharedGL objects joined to it, and the mutex guards
// the map for patches on different threads.
struct Registry {
  struct Entry {
    std::unique_ptr<ContextResources> resources;
    int users = 0;
  };
  std::mutex mutex;
  std::map<CGLContextObj, Entry> entries;
};

Registry& registry() {
  // Created on first use and never deleted.
  static auto* r = new Registry;
  return *r;
}

}  // namespace

GLuint compileShader(GLenum stage, std::string_view source, std::string* log) {
  GLuint shader = glCreateShader(stage);
  const char* text = source.data();
  const GLint length = static_cast<GLint>(source.size());
  glShaderSource(shader, 1, &text, &length);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  // On failure the log is filled only when a pointer was given, and the shader is deleted so the
  // caller is left holding nothing.
  if (ok == GL_TRUE) return shader;
  if (log) *log = infoLog(shader, false);
  glDeleteShader(shader);
  return 0;
}

GLuint buildProgram(std::string_view vertexSource, std::string_view fragmentSource,
                    std::string* log) {
  GLuint vertex = compileShader(GL_VERTEX_SHADER, vertexSource, log);
  // When the vertex stage fails, the fragment stage is not compiled, so log holds the vertex
  // stage's message.
  if (vertex == 0) return 0;
  GLuint fragment = compileShader(GL_FRAGMENT_SHADER, fragmentSource, log);
  if (fragment == 0) {
    glDeleteShader(vertex);
    return 0;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  // The location must be bound before linking to take effect; this keeps every program's corner at
  // attribute 0.
  glBindAttribLocation(program, kCornerAttribute, "corner");
  glLinkProgram(program);
  // The program keeps what it needs; the shaders go once it is linked.
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok == GL_TRUE) return program;
  if (log) *log = infoLog(program, true);
  glDeleteProgram(program);
  return 0;
}

bool blendModeFromName(std::string_view name, BlendMode* out) {
  struct Row {
    const char* name;
    BlendMode mode;
  };
  static const Row rows[] = {{"over", BlendMode::Over},
                             {"add", BlendMode::Add},
                             {"replace", BlendMode::Replace},
                             {"none", BlendMode::Replace}};
  for (const Row& row : rows)
    if (name == row.name) {
      *out = row.mode;
      return true;
    }
  return false;
}

BlendMode blendSetting(const PatchSpec& spec) {
  Value v = spec.settings.objectForKey("blend");
  BlendMode mode = BlendMode::Over;
  if (v.isNull()) return mode;
  const std::string* name = v.stringPtr();
  // An unknown or non-string value is reported, but the patch still gets Over, because
  // blendModeFromName writes the mode only on a match.
  if (name == nullptr || !blendModeFromName(*name, &mode))
    spec.fail("settings.blend", "expected over, add or replace");
  return mode;
}

void applyBlend(BlendMode mode) {
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  switch (mode) {
    case BlendMode::Over:
      glEnable(GL_BLEND);
      glBlendEquation(GL_FUNC_ADD);
      // With premultiplied colour, a source of 0.25 red at alpha 0.25 over opaque blue gives 0.25
      // red, 0.75 blue and alpha 1.
      glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      break;
    case BlendMode::Add:
      glEnable(GL_BLEND);
      glBlendEquation(GL_FUNC_ADD);
      glBlendFunc(GL_ONE, GL_ONE);
      break;
    case BlendMode::Replace:
      glDisable(GL_BLEND);
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// ContextResources

ContextResources::ContextResources() {
  // Reserved up front so that steady frames (cache hits, evictions that reuse names) never
  // allocate.
  textures_.reserve(kMaxTextures);
  programs_.reserve(8);
}

void ContextResources::drawQuad() {
  bindCorners();
  // Vertices 0 to 3 of the shared buffer form the quad.
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
}

void ContextResources::drawViewport() {
  bindCorners();
  // Vertices 4 to 6 are (-1,-1), (3,-1) and (-1,3); their long edge passes through (1,1), so the
  // triangle covers the whole -1..1 square.
  glDrawArrays(GL_TRIANGLES, 4, 3);
  glBindVertexArray(0);
}

void ContextResources::bindCorners() {
  // The array and buffer are made on the first draw in the context. The attribute layout is
  // recorded in the vertex array, so later draws only bind it.
  if (quadArray_ == 0) {
    // The quad as a strip of four, then one triangle whose corners lie beyond the viewport's.
    static const GLfloat corners[] = {-1, -1, 1, -1, -1, 1, 1, 1, -1, -1, 3, -1, -1, 3};
    glGenVertexArrays(1, &quadArray_);
    glGenBuffers(1, &quadBuffer_);
    glBindVertexArray(quadArray_);
    glBindBuffer(GL_ARRAY_BUFFER, quadBuffer_);
    glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    glEnableVertexAttribArray(kCornerAttribute);
    glVertexAttribPointer(kCornerAttribute, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  }
  glBindVertexArray(quadArray_);
}

GLuint ContextResources::builtInProgram(const char* key, const char* vertexSource,
                                        const char* fragmentSource, std::string* log) {
  // Keys are compared as pointers, which is why they must be string literals. A failed build is
  // not stored, so the next call tries again.
  for (const Program& p : programs_)
    if (p.key == key) return p.name;
  GLuint name = buildProgram(vertexSource, fragmentSource, log);
  if (name != 0) programs_.push_back({key, name});
  return name;
}

GLuint ContextResources::texture(const Value& value) {
  const ImageData* image = readImage(value);
  if (image == nullptr) return 0;
  // Ticks once per request; the lastUse values order the entries for eviction.
  ++clock_;
  // The cache holds a reference to every image it lists, so no other image can have the same
  // address while the entry exists.
  for (CachedTexture& entry : textures_)
    if (entry.image == image) {
      entry.lastUse = clock_;
      glBindTexture(GL_TEXTURE_2D, entry.name);
      return entry.name;
    }

  const size_t bytes = image->rgba.size();
  GLuint name = 0;
  int recycledWidth = 0, recycledHeight = 0;
  // Evicts the least recently used entry until there is room for one more entry and for the new
  // bytes. An image larger than the byte bound on its own empties the cache and is still added.
  while (!textures_.empty() &&
         (textures_.size() >= kMaxTextures || textureBytes_ + bytes > kMaxTextureBytes)) {
    auto oldest = std::min_element(
        textures_.begin(), textures_.end(),
        [](const CachedTexture& a, const CachedTexture& b) { return a.lastUse < b.lastUse; });
    if (name == 0) {
      // The first evicted name takes the new picture: a changing image of a steady size then
      // reuses the texture's storage.
      name = oldest->name;
      recycledWidth = oldest->width;
      recycledHeight = oldest->height;
    } else {
      glDeleteTextures(1, &oldest->name);
    }
    // The bytes are read through the held value, which keeps the image alive until the entry is
    // erased.
    textureBytes_ -= oldest->keepAlive.imagePtr()->rgba.size();
    textures_.erase(oldest);
  }
  // A recycled 256×256 name that receives another 256×256 image is updated in place, and any
  // change of size reallocates storage. With no recycled name, the recorded size stays 0 by 0, so
  // a new texture gets full storage.
  const bool sameSize = recycledWidth == image->width && recycledHeight == image->height;
  if (name == 0) {
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Filtering and wrapping are set only for new names; a recycled name keeps the parameters it
    // was created with.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  } else {
    glBindTexture(GL_TEXTURE_2D, name);
  }
  upload(*image, sameSize);
  textures_.push_back({image, value, name, image->width, image->height, clock_});
  textureBytes_ += bytes;
  return name;
}

void ContextResources::upload(const ImageData& image, bool sameSize) {
  // Premultiplied so that linear filtering does not bleed the colour of transparent pixels,
  // and bottom row first so that t = 0 is the picture's bottom, as in the viewport.
  const size_t row = static_cast<size_t>(image.width) * 4;
  // The scratch buffer is reused across uploads, so pictures of a steady size do not allocate.
  scratch_.resize(image.rgba.size());
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* from = image.rgba.data() + static_cast<size_t>(image.height - 1 - y) * row;
    uint8_t* to = scratch_.data() + static_cast<size_t>(y) * row;
    for (size_t x = 0; x < row; x += 4) {
      const unsigned a = from[x + 3];
      // Premultiplies with rounding: red 200 at alpha 128 gives (25600 + 127) / 255 = 100.
      for (int c = 0; c < 3; ++c) to[x + c] = static_cast<uint8_t>((from[x + c] * a + 127) / 255);
      to[x + 3] = static_cast<uint8_t>(a);
    }
  }
  // Unpack state is set for tightly packed rows, overriding whatever earlier GL code left.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  if (sameSize)
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE,
                    scratch_.data());
  else
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, scratch_.data());
}

void ContextResources::destroy() {
  // The names are zeroed after deletion, so a later draw would rebuild the quad.
  for (CachedTexture& entry : textures_) glDeleteTextures(1, &entry.name);
  textures_.clear();
  textureBytes_ = 0;
  for (Program& p : programs_) glDeleteProgram(p.name);
  programs_.clear();
  if (quadArray_) glDeleteVertexArrays(1, &quadArray_);
  if (quadBuffer_) glDeleteBuffers(1, &quadBuffer_);
  quadArray_ = quadBuffer_ = 0;
}

// ---------------------------------------------------------------------------------------------
// SharedGL

SharedGL::~SharedGL() { leave(false); }

ContextResources* SharedGL::get() {
  CGLContextObj current = CGLGetCurrentContext();
  // Fast path: the same context as last time returns the held pointer without locking.
  if (resources_ != nullptr && current == context_) return resources_;
  if (current == nullptr) return nullptr;
  leave(false);  // drawing in another context: the old one's objects are not ours to delete here
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // operator[] creates an empty entry the first time a context is seen; its resources are made
  // here and shared by every later SharedGL in that context.
  Registry::Entry& entry = r.entries[current];
  if (!entry.resources) entry.resources = std::make_unique<ContextResources>();
  ++entry.users;
  context_ = current;
  resources_ = entry.resources.get();
  return resources_;
}

// GL objects are deleted only when this hold's context is current; otherwise the entry is just
// dropped.
void SharedGL::release() { leave(CGLGetCurrentContext() == context_); }

void SharedGL::leave(bool deleteObjects) {
  if (resources_ == nullptr) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(context_);
  // Only the last user erases the entry; without deleteObjects, its ContextResources is freed with
  // no GL calls.
  if (it != r.entries.end() && --it->second.users == 0) {
    if (deleteObjects) it->second.resources->destroy();
    r.entries.erase(it);
  }
  context_ = nullptr;
  resources_ = nullptr;
}

}  // namespace gl
