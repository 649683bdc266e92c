// An offscreen GL context for engine tests and previews: SDL's offscreen video driver (EGL on
// Mesa) with a hidden 1×1 window, and a framebuffer object of the requested size that is bound
// whenever the context is current. Nothing here needs a display.
#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <mutex>

#include "platform/opengl.h"
#include "platform/sdl/gl_state.h"

namespace {

// Guards the one-time start of SDL video across threads that create contexts concurrently;
// sdlReady is read and set only under this mutex.
std::mutex sdlMutex;
bool sdlReady = false;

bool initialiseVideo(std::string* error) {
  std::lock_guard lock(sdlMutex);
  // Once started, video is never shut down here; every later context reuses it.
  if (sdlReady) return true;
  // The offscreen driver renders the same on every machine; a display is neither needed nor
  // used even when one is there.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (error) *error = std::string("no offscreen video: ") + SDL_GetError();
    return false;
  }
  sdlReady = true;
  return true;
}

// One object serves both as the test-facing context and as the CGLContextObject the engine
// switches, so context() returns this and the CGL calls reach the overrides below.
class SdlOffscreenContext final : public OffscreenGLContext, public CGLContextObject {
 public:
  ~SdlOffscreenContext() override {
    if (context_) {
      // GL names belong to the context, so they are deleted only while it is current; if it cannot
      // be made current, they are freed along with the context.
      if (makeCurrent()) {
        glDeleteFramebuffers(1, &framebuffer_);
        glDeleteRenderbuffers(1, &color_);
        glDeleteRenderbuffers(1, &depth_);
      }
      // Clears the thread's record before the context is destroyed, so CGLGetCurrentContext on
      // this thread never returns a destroyed object.
      if (CGLGetCurrentContext() == this) CGLSetCurrentContext(nullptr);
      SDL_GL_MakeCurrent(window_, nullptr);
      SDL_GL_DeleteContext(context_);
    }
    if (window_) SDL_DestroyWindow(window_);
  }

  bool open(int width, int height, std::string* error) {
    width_ = width;
    height_ = height;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    // The hidden 1×1 window only carries the context; drawing goes to the framebuffer object
    // below, which has the requested size.
    window_ = SDL_CreateWindow("offscreen", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    // If the window fails, context_ stays null and SDL_GetError reports the window's failure.
    if (window_) context_ = SDL_GL_CreateContext(window_);
    if (!context_) {
      if (error) *error = std::string("no GL context: ") + SDL_GetError();
      return false;
    }
    SDL_GL_MakeCurrent(window_, context_);
    glGenFramebuffers(1, &framebuffer_);
    glGenRenderbuffers(1, &color_);
    glGenRenderbuffers(1, &depth_);
    glBindRenderbuffer(GL_RENDERBUFFER, color_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, depth_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_);
    bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    // The framebuffer is cleared to transparent black, so pixels read before any drawing are all
    // zero.
    glViewport(0, 0, width, height);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Nothing stays current after open; callers make the context current through
    // CGLSetCurrentContext or a CurrentContextScope.
    SDL_GL_MakeCurrent(window_, nullptr);
    if (!complete && error) *error = "the offscreen framebuffer is incomplete";
    return complete;
  }

  // CGLContextObject
  bool makeCurrent() override {
    // The framebuffer is bound again on every switch, so drawing lands in it rather than in the
    // hidden window's default framebuffer.
    if (SDL_GL_MakeCurrent(window_, context_) != 0) return false;
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    return true;
  }
  void clearCurrent() override { SDL_GL_MakeCurrent(window_, nullptr); }
  void flushDrawable() override {
    // The scope restores the caller's previous context afterwards. Offscreen there is nothing to
    // present, so flushing means waiting until all drawing is done.
    CurrentContextScope scope(this);
    glFinish();
  }
  void changeState(const CGLStateChange& change) override {
    CurrentContextScope scope(this);
    // If the context cannot be made current, the change is dropped.
    if (scope.ok()) applyGLStateChange(change);
  }

  // OffscreenGLContext
  CGLContextObj context() override { return this; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  ImageData readPixels() override {
    ImageData image;
    image.width = width_;
    image.height = height_;
    // The buffer is sized before the switch, so a failed switch still returns width×height×4 zero
    // bytes; for example, 4×2 gives 32.
    image.rgba.resize(static_cast<size_t>(width_) * height_ * 4);
    CurrentContextScope scope(this);
    if (!scope.ok()) return image;
    glFinish();
    // Alignment 1 packs each row tightly at exactly width×4 bytes, matching the copy below.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    std::vector<uint8_t> bottomUp(image.rgba.size());
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    size_t row = static_cast<size_t>(width_) * 4;
    // GL returns rows bottom first, so image row y comes from GL row height−1−y; for example, with
    // height 3, image row 0 is GL row 2.
    for (int y = 0; y < height_; ++y)
      std::copy_n(bottomUp.data() + (height_ - 1 - y) * row, row, image.rgba.data() + y * row);
    return image;
  }

 private:
  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
  GLuint framebuffer_ = 0, color_ = 0, depth_ = 0;
  int width_ = 0, height_ = 0;
};

}  // namespace

std::unique_ptr<OffscreenGLContext> OffscreenGLContext::create(int width, int height,
                                                               std::string* error) {
  // Sizes are checked before SDL starts, so a bad size never starts video.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
    if (error) *error = "the size must be between 1 and 16384 pixels a side";
    return nullptr;
  }
  if (!initialiseVideo(error)) return nullptr;
  auto ctx = std::make_unique<SdlOffscreenContext>();
  // On failure the unique_ptr destroys the partly opened context, which frees whatever open()
  // created.
  if (!ctx->open(width, height, error)) return nullptr;
  return ctx;
}
