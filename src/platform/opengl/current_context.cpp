// The calling thread's current context, recorded so that the engine can ask for it and a scope
// can restore what was current before.
#include "platform/opengl.h"

namespace {
thread_local CGLContextObj currentContext = nullptr;
}

int CGLSetCurrentContext(CGLContextObj ctx) {
  if (ctx == currentContext) return 0;
  if (ctx == nullptr) {
    currentContext->clearCurrent();
    currentContext = nullptr;
    return 0;
  }
  if (!ctx->makeCurrent()) return 1;
  currentContext = ctx;
  return 0;
}

CGLContextObj CGLGetCurrentContext() { return currentContext; }

void CGLFlushDrawable(CGLContextObj ctx) {
  if (ctx) ctx->flushDrawable();
}

CurrentContextScope::CurrentContextScope(CGLContextObj ctx)
    : previous_(CGLGetCurrentContext()), ok_(CGLSetCurrentContext(ctx) == 0) {}

CurrentContextScope::~CurrentContextScope() { CGLSetCurrentContext(previous_); }
