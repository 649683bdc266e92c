// Carries out a CGLStateChange with real GL on the calling thread's current context.
#pragma once

#include "platform/opengl.h"

void applyGLStateChange(const CGLStateChange& change);
