// The calling thread's current context, recorded so that the engine can ask for it and a scope
// can restore what was current before.
#include "platform/opengl.h"

namespace {
// Kept per thread, so each thread sees only the context it made current itself; it starts null on
// every thread.
thread_local CGLContextObj currentContext = nullptr;
}

int CGLSetCurrentContext(CGLContextObj ctx) {
  // Setting the context already recorded does nothing and succeeds, so a scope over the current
  // context neither rebinds it nor releases it on exit.
  if (ctx == currentContext) return 0;
  if (ctx == nullptr) {
    // Releasing goes through the context that was current, because only the backend object knows
    // how to unbind itself.
    currentContext->clearCurrent();
    currentContext = nullptr;
    return 0;
  }
  // On refusal the record is left unchanged and 1 is returned.
  if (!ctx->makeCurrent()) return 1;
  currentContext = ctx;
  return 0;
}

CGLContextObj CGLGetCurrentContext() { return currentContext; }

void CGLFlushDrawable(CGLContextObj ctx) {
  if (ctx) ctx->flushDrawable();
}

void CGLClearColor(CGLContextObj ctx, float red, float green, float blue, float alpha) {
  if (ctx) ctx->changeState(CGLStateChange{CGLStateChange::ClearColor, {red, green, blue, alpha}});
}

void CGLClear(CGLContextObj ctx, uint32_t mask) {
  if (ctx) ctx->changeState(CGLStateChange{CGLStateChange::Clear, {}, mask});
}

void CGLEnable(CGLContextObj ctx, uint32_t capability) {
  if (ctx) ctx->changeState(CGLStateChange{CGLStateChange::Enable, {}, capability});
}

// previous_ is read before the switch, so the destructor puts back whatever was current, null
// included, whether or not the switch worked.
CurrentContextScope::CurrentContextScope(CGLContextObj ctx)
    : previous_(CGLGetCurrentContext()), ok_(CGLSetCurrentContext(ctx) == 0) {}

CurrentContextScope::~CurrentContextScope() { CGLSetCurrentContext(previous_); }
