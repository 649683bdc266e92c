// Host control: a composition that speaks the host protocol steers its window and the
// application through the two host control dictionaries, which every protocol render pass
// stores under dictLock and follows with a scheduled applyUpdates.
//
// Entries (main thread):
//   -applyUpdates          void (id, SEL, id ignored); applies the dictionaries stored most
//                          recently, rule by rule: preferences, terminate, cursor, window level,
//                          full screen or frame, parameters window, titles, shadow, opacity,
//                          background colour, click-through. Level-triggered: most rules act
//                          only where the window differs from the request. Reports nothing;
//                          a missing or unsuitable value asks for nothing (or for the key's
//                          default, as docs/host-protocol.md lists).
//   storeRequestedPreferences  the preferences rule alone, over the latest outputs: for the last
//                          frames of a player that ends before a scheduled pass could run.
#pragma once

#include "platform/objc_runtime.h"

struct RunnerController;

void storeRequestedPreferences(RunnerController* self);

// Adds applyUpdates to the controller's class.
void addHostControlMethods(Class cls);
