/*
 * Opens a separate X display connection, chooses one framebuffer configuration for it, and makes
 * GL 3.3 core contexts from that configuration. open() must succeed first, because every other
 * method uses display_ and config_. The choice scores each candidate with rank() and keeps the
 * first one with the best score. createContext catches X errors around context creation, and
 * setSwapInterval goes through whichever swap-control extension open() found.
 */
#include "platform/sdl/glx_connection.h"

#include <X11/Xutil.h>

namespace {

// One configuration as open() sees it: the visual id and depth come from its X visual, the sample
// count from the configuration.
struct Candidate {
  GLXFBConfig config = nullptr;
  unsigned long visual = 0;
  int depth = 0;
  int samples = 0;
};

// Higher is better: alpha first (so that compositions can be transparent), then the samples
// asked for, then none.
int rank(const Candidate& c, int wantedSamples) {
  // With 4 samples wanted: depth 32 with 4 samples scores 6, depth 32 unsampled 5, depth 24 with 4
  // samples 2, and depth 24 unsampled 1. With 0 wanted, an unsampled configuration scores 5 or 1
  // and any sampled one scores -1.
  int score = c.depth == 32 ? 4 : 0;
  if (c.samples == wantedSamples && wantedSamples > 0)
    score += 2;
  else if (c.samples == 0)
    score += 1;
  else
    return -1;  // other sample counts are not what anyone asked for
  return score;
}

}  // namespace

bool GlxConnection::open(int samples, std::string* error) {
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) {
    if (error) *error = "no X server answers there, or it refused the connection";
    return false;
  }
  int screen = DefaultScreen(display_);
  if (!epoxy_has_glx(display_) ||
      !epoxy_has_glx_extension(display_, screen, "GLX_ARB_create_context_profile")) {
    if (error) *error = "the display offers no GLX with core-profile contexts";
    return false;
  }
  const int attributes[] = {GLX_X_RENDERABLE,
                            True,
                            GLX_DRAWABLE_TYPE,
                            GLX_WINDOW_BIT,
                            GLX_RENDER_TYPE,
                            GLX_RGBA_BIT,
                            GLX_DOUBLEBUFFER,
                            True,
                            GLX_RED_SIZE,
                            8,
                            GLX_GREEN_SIZE,
                            8,
                            GLX_BLUE_SIZE,
                            8,
                            GLX_DEPTH_SIZE,
                            24,
                            None};
  int count = 0;
  // The attributes fix 8-bit red, green and blue, a 24-bit depth buffer, double buffering and
  // window drawing; alpha and samples are read per configuration below.
  GLXFBConfig* configs = glXChooseFBConfig(display_, screen, attributes, &count);
  Candidate best;
  int bestRank = -1;
  for (int i = 0; i < count; ++i) {
    XVisualInfo* info = glXGetVisualFromFBConfig(display_, configs[i]);
    if (info == nullptr) continue;
    Candidate c{configs[i], info->visualid, info->depth, 0};
    XFree(info);
    int alpha = 0;
    glXGetFBConfigAttrib(display_, c.config, GLX_ALPHA_SIZE, &alpha);
    glXGetFBConfigAttrib(display_, c.config, GLX_SAMPLES, &c.samples);
    // A depth-32 visual counts only if it has at least 8 alpha bits; depths other than 24 and 32
    // are dropped.
    if (c.depth == 32 && alpha < 8) continue;
    if (c.depth != 32 && c.depth != 24) continue;
    int r = rank(c, samples);
    // The comparison is strict, so among equal ranks the earliest configuration in
    // glXChooseFBConfig's list is kept.
    if (r > bestRank) {
      best = c;
      bestRank = r;
    }
  }
  if (configs) XFree(configs);
  if (best.config == nullptr) {
    if (error) *error = "the display offers no double-buffered RGBA visual with depth";
    return false;
  }
  config_ = best.config;
  visualID_ = best.visual;
  samples_ = best.samples;
  // alpha_ follows the visual's depth, which the filter above already tied to 8 alpha bits.
  alpha_ = best.depth == 32;
  // Both extensions are recorded; setSwapInterval prefers EXT, which takes the window, over MESA,
  // which takes no window.
  swapControlEXT_ = epoxy_has_glx_extension(display_, screen, "GLX_EXT_swap_control");
  swapControlMESA_ = epoxy_has_glx_extension(display_, screen, "GLX_MESA_swap_control");
  return true;
}

GlxConnection::~GlxConnection() {
  if (display_) XCloseDisplay(display_);
}

GLXContext GlxConnection::createContext(GLXContext share) {
  const int attributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB,
                            3,
                            GLX_CONTEXT_MINOR_VERSION_ARB,
                            3,
                            GLX_CONTEXT_PROFILE_MASK_ARB,
                            GLX_CONTEXT_CORE_PROFILE_BIT_ARB,
                            None};
  // A refused context is reported through an X error, which would end the process with Xlib's
  // default handler: catch it for the duration of the call.
  XSync(display_, False);
  // The handler cannot capture because Xlib takes a plain function pointer, so the flag is static,
  // one per thread.
  static thread_local bool failed;
  failed = false;
  auto previous = XSetErrorHandler([](Display*, XErrorEvent*) -> int {
    failed = true;
    return 0;
  });
  GLXContext context = glXCreateContextAttribsARB(display_, config_, share, True, attributes);
  // Waits for the server's answer, so an error from the create request reaches the temporary
  // handler before the previous handler is put back.
  XSync(display_, False);
  XSetErrorHandler(previous);
  // A context that came back despite an error is destroyed, so the caller gets either a context
  // created without error or null.
  if (failed && context) {
    glXDestroyContext(display_, context);
    return nullptr;
  }
  return context;
}

void GlxConnection::destroyContext(GLXContext context) {
  if (context) glXDestroyContext(display_, context);
}

bool GlxConnection::makeCurrent(Window window, GLXContext context) {
  return glXMakeCurrent(display_, window, context) == True;
}

// Unbinds whatever context is current on the calling thread for this connection.
void GlxConnection::release() { glXMakeCurrent(display_, None, nullptr); }

void GlxConnection::swap(Window window) { glXSwapBuffers(display_, window); }

// If neither extension is offered, the interval is left at the driver's default.
void GlxConnection::setSwapInterval(Window window, int interval) {
  if (swapControlEXT_)
    glXSwapIntervalEXT(display_, window, interval);
  else if (swapControlMESA_)
    glXSwapIntervalMESA(static_cast<unsigned>(interval));
}
