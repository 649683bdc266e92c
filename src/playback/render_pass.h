// The render pass: once per display refresh (and inside event pulses, on the main thread with
// the display link stopped) the composition gets its time, the normalised mouse location, at
// most one queued input event and, when it speaks the host protocol, the host state; then the
// frame is presented and the host control outputs are handed to the main thread.
//
// Entries (thread; ownership; failure):
//   frameCallback                   the display link's output callback
//   (CVDisplayLinkOutputCallback);
//                                   the context is the RunnerController; uses only the output
//                                   stamp; one autorelease scope around the pass; returns 0
//   -renderAtTime:                  void (id, SEL, const CVTimeStamp*); the protocol variant
//   -renderWithoutProtocolAtTime:   void (id, SEL, const CVTimeStamp*); no host dictionaries
//   -updateRenderView:              void (id, SEL, const NSNotification*); main thread; the
//                                   drawing context and viewport follow the content view,
//                                   with a running display link stopped around the change
//   -applyUpdates                   void (id, SEL, id); main thread; scheduled by each protocol
//                                   pass, never waited for
//   No step fails: the renderer's result is ignored and the frame is presented in any case.
//   Without a renderer the pass calls no renderer operation: it still fills the arguments and
//   presents, but hands nothing over, reads no output and schedules nothing.
#pragma once

#include "platform/corevideo.h"
#include "platform/objc_runtime.h"

CVReturn frameCallback(CVDisplayLinkRef link, const CVTimeStamp* now, const CVTimeStamp* outputTime,
                       CVOptionFlags flagsIn, CVOptionFlags* flagsOut, void* context);

// Adds the render methods above to the controller's class (its registration calls this).
void addRenderMethods(Class cls);

// Seconds of a stamp's video time; 0 when the stamp says its video time is not valid.
double rawVideoTime(const CVTimeStamp& stamp);
