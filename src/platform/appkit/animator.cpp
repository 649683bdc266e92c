// -[NSWindow animator]: implicit animation of a window's alpha on the main run loop.
//
// An animation is a runtime object that steps itself with perform requests, so that it runs
// in whatever loop the backend drives (SDL's, or a test's runPending) and can be cancelled like
// any other request. The values depend on the step count alone, not on the clock: a busy loop
// makes a fade slower, never jumpy, and a test sees the same values on every run.
#include <unordered_map>

#include "platform/appkit.h"

namespace {

// About the platform's implicit duration: a quarter second at 60 steps a second.
constexpr int kSteps = 15;
constexpr double kStepInterval = 1.0 / 60;

struct AlphaAnimation : objc_object {
  StrongRef<NSWindow> window;
  double from = 0;
  double to = 0;
  int step = 0;
};

// Main thread only, as every animation is: the animation running for each window.
std::unordered_map<NSWindow*, AlphaAnimation*>& running() {
  static auto* table = new std::unordered_map<NSWindow*, AlphaAnimation*>;
  return *table;
}

SEL stepSelector() { return ZZ_SEL("animationStep:"); }

// Ease in and out, as the platform's default timing does.
double eased(double t) { return t * t * (3.0 - 2.0 * t); }

void finish(AlphaAnimation* animation) {
  auto& table = running();
  auto it = table.find(animation->window.get());
  if (it != table.end() && it->second == animation) table.erase(it);
  objc_release(animation);  // the table's reference; the window goes with it
}

void animationStep(id self, SEL, id) {
  auto* animation = static_cast<AlphaAnimation*>(self);
  ++animation->step;
  const bool last = animation->step >= kSteps;
  const double value =
      last ? animation->to
           : animation->from + (animation->to - animation->from) *
                                   eased(static_cast<double>(animation->step) / kSteps);
  animation->window->setAlphaValue(value);
  if (last)
    finish(animation);
  else
    NSRunLoop::mainRunLoop()->performSelectorAfterDelay(animation, stepSelector(), nullptr,
                                                        kStepInterval);
}

const RuntimeClass<AlphaAnimation> registration(
    "ZZWindowAlphaAnimation", "NSObject", [](Class cls) {
      class_addMethod(cls, sel_registerName("animationStep:"), imp_cast(&animationStep), "v@:@");
    });

}  // namespace

void NSWindowAnimator::setAlphaValue(double alpha) {
  if (window_ == nullptr) return;
  auto& table = running();
  if (auto it = table.find(window_); it != table.end()) {
    // Replaced: the new animation starts from wherever this one got to.
    AlphaAnimation* previous = it->second;
    NSRunLoop::mainRunLoop()->cancelPreviousPerformRequests(previous, stepSelector(), nullptr);
    finish(previous);
  }
  auto* animation = zzNewInstance<AlphaAnimation>();
  animation->window = StrongRef<NSWindow>::retain(window_);
  animation->from = window_->alphaValue();
  animation->to = alpha;
  table[window_] = animation;
  NSRunLoop::mainRunLoop()->performSelectorAfterDelay(animation, stepSelector(), nullptr,
                                                      kStepInterval);
}
