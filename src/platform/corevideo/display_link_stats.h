// What a display link can tell its tests and benchmarks beyond the platform's operations.
#pragma once

#include <cstdint>

#include "platform/corevideo.h"

// Deadlines passed over because a callback (or the scheduler) ran late by a period or more,
// since the link was created; any thread; 0 for a null link.
int64_t displayLinkSkippedTicks(CVDisplayLinkRef link);
