/*
 * Registers a runtime subclass of NSWindow whose canBecomeKeyWindow and canBecomeMainWindow both
 * answer YES, and hands out that class.
 */
#include "views/runner_window.h"

namespace {

BOOL yes(id, SEL) { return YES; }

const RuntimeClass<RunnerWindow> registration("RunnerWindow", "NSWindow", [](Class cls) {
  class_addMethod(cls, sel_registerName("canBecomeKeyWindow"), imp_cast(&yes), "c@:");
  class_addMethod(cls, sel_registerName("canBecomeMainWindow"), imp_cast(&yes), "c@:");
});

}  // namespace

Class RunnerWindow::windowClass() { return zzClassOf<RunnerWindow>(); }
