// NSTextField: a text field's state, kept for whoever draws it. Nothing here draws.
#include "platform/appkit_controls.h"

namespace {
const RuntimeClass<NSTextField> registration("NSTextField", "NSContainerView");
}  // namespace

Class NSTextField::viewClass() { return zzClassOf<NSTextField>(); }
