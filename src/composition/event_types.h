// The event-type table is the platform's; the input patches read it from there.
#pragma once

#include "platform/event_types.h"
