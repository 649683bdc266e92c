// RunnerWindow: the player's window class. It takes the keyboard and main status even without a
// title bar, so that a borderless or screen-covering composition still gets its keys.
//
// Contracts: runtime class "RunnerWindow" under "NSWindow"; -canBecomeKeyWindow and
// -canBecomeMainWindow answer YES. Make one with NSWindow::initWithContentRect(..., cls).
#pragma once

#include "platform/appkit.h"

struct RunnerWindow : NSWindow {
  static Class windowClass();
};
