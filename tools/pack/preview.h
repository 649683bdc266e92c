// zidazuvad-pack preview: one frame of a composition, rendered offscreen, as a PNG.
#pragma once

#include "command_line.h"

int preview(const CommandLine& line);
