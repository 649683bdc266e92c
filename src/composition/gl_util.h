// GL helpers shared by the drawing patches: program building with the driver's log, blending
// for premultiplied colour, and the objects every drawing patch of a context shares (the quad,
// built-in programs, a texture cache keyed on image identity).
//
// The framebuffer holds premultiplied colour: Clear premultiplies its colour, textures are
// premultiplied on upload, and "over" blends with (1, 1 − source alpha).
//
// Contracts (thread; ownership; failure):
//   compileShader, buildProgram   the context's thread; the caller owns the names; 0 and the
//                                 info log on failure
//   applyBlend                    the context's thread; leaves depth test, culling and scissor off
//   SharedGL::get                 the context's thread, with it current; the first call joins
//                                 the context's shared objects; null with no current context
//   SharedGL::release             from Patch::releaseResources (context current); the last
//                                 patch of a context to release deletes the shared objects
//   ContextResources              one thread at a time (the one the context is current on)
#pragma once

#include <epoxy/gl.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation.h"
#include "platform/opengl.h"

struct PatchSpec;

namespace gl {

GLuint compileShader(GLenum stage, std::string_view source, std::string* log);
GLuint buildProgram(std::string_view vertexSource, std::string_view fragmentSource,
                    std::string* log);

enum class BlendMode { Over, Add, Replace };
// "over", "add", "replace" (and "none", read as replace).
bool blendModeFromName(std::string_view name, BlendMode* out);
// The patch's `blend` setting: Over when absent; anything else unknown is reported at
// settings.blend.
BlendMode blendSetting(const PatchSpec& spec);
void applyBlend(BlendMode mode);

// The vertex input every quad drawing uses: attribute 0, a vec2 corner in -1..1 (a triangle
// strip of four).
inline constexpr GLuint kCornerAttribute = 0;

class ContextResources {
 public:
  ContextResources();
  ContextResources(const ContextResources&) = delete;
  ContextResources& operator=(const ContextResources&) = delete;

  // Binds the quad and draws it.
  void drawQuad();
  // The whole viewport as one triangle (corners -1..3): what a full-viewport shader draws. A
  // quad's diagonal would have the blocks along it shaded twice.
  void drawViewport();
  // A program built once per context; `key` (a string literal) names it. 0 with the log when
  // it does not build (then again at each call: built-in programs are expected to build).
  GLuint builtInProgram(const char* key, const char* vertexSource, const char* fragmentSource,
                        std::string* log);
  // The texture of an image (premultiplied; row 0 of the texture is the image's bottom row so
  // that t = 0 is down, like the viewport), bound to the active unit; 0 for a value readImage
  // refuses. The cache holds a reference to the value so its identity stays valid; the least
  // recently used entries go when the cache passes its count or byte bound.
  GLuint texture(const Value& image);
  size_t cachedTextureCount() const { return textures_.size(); }

  // Deletes every GL object (the context must be current).
  void destroy();

 private:
  struct CachedTexture {
    const ImageData* image;
    Value keepAlive;
    GLuint name;
    int width, height;
    uint64_t lastUse;
  };
  struct Program {
    const char* key;
    GLuint name;
  };
  void upload(const ImageData& image, bool sameSize);
  void bindCorners();

  GLuint quadArray_ = 0, quadBuffer_ = 0;
  std::vector<Program> programs_;
  std::vector<CachedTexture> textures_;
  size_t textureBytes_ = 0;
  uint64_t clock_ = 0;
  std::vector<uint8_t> scratch_;
};

// A patch's hold on the shared objects of the context it draws in.
class SharedGL {
 public:
  SharedGL() = default;
  // Without GL calls: a patch destroyed without releaseResources has lost its context anyway.
  ~SharedGL();
  SharedGL(const SharedGL&) = delete;
  SharedGL& operator=(const SharedGL&) = delete;

  ContextResources* get();
  void release();

 private:
  void leave(bool deleteObjects);
  CGLContextObj context_ = nullptr;
  ContextResources* resources_ = nullptr;
};

}  // namespace gl
