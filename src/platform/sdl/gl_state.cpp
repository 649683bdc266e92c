/*
 * Turns a CGLStateChange into the one matching GL call, made on whatever context is current on the
 * calling thread.
 */
#include "platform/sdl/gl_state.h"

#include <epoxy/gl.h>

void applyGLStateChange(const CGLStateChange& change) {
  switch (change.kind) {
    case CGLStateChange::ClearColor:
      glClearColor(change.rgba[0], change.rgba[1], change.rgba[2], change.rgba[3]);
      break;
    case CGLStateChange::Clear:
      glClear(change.value);
      break;
    case CGLStateChange::Enable:
      glEnable(change.value);
      break;
  }
}
