// The least a program can do to show one frame with SDL and OpenGL: open a window, make a GL 3.3
// core context on it (double buffered, 24-bit depth, swap interval 1, as the player asks), clear,
// swap once, then print "first frame presented <ns>" with the wall clock in nanoseconds since
// the epoch and exit. tests/bench/first_frame.sh measures the player's start-up against it.
//
// Usage: bare_gl_window [WIDTH HEIGHT]   (512 × 384 by default, the player's default size)
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr unsigned kColorBufferBit = 0x00004000;  // GL_COLOR_BUFFER_BIT
using ClearColorFn = void (*)(float, float, float, float);
using ClearFn = void (*)(unsigned);

long long wallNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

int fail(const char* what) {
  std::fprintf(stderr, "bare_gl_window: %s: %s\n", what, SDL_GetError());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int width = argc > 2 ? std::atoi(argv[1]) : 512;
  const int height = argc > 2 ? std::atoi(argv[2]) : 384;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail("SDL_Init");
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  if (window == nullptr) return fail("SDL_CreateWindow");
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (context == nullptr) return fail("SDL_GL_CreateContext");
  SDL_GL_SetSwapInterval(1);
  auto clearColor = reinterpret_cast<ClearColorFn>(SDL_GL_GetProcAddress("glClearColor"));
  auto clear = reinterpret_cast<ClearFn>(SDL_GL_GetProcAddress("glClear"));
  if (clearColor == nullptr || clear == nullptr) return fail("SDL_GL_GetProcAddress");
  clearColor(0.1f, 0.1f, 0.2f, 1.0f);
  clear(kColorBufferBit);
  SDL_GL_SwapWindow(window);
  std::printf("first frame presented %lld\n", wallNanoseconds());
  std::fflush(stdout);
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
