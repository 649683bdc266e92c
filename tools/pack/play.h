// zidazuvad-pack play: a composition played in the player's window straight from its file, and
// played anew after every save of it (the player follows the file: playback/live_source.h).
#pragma once

#include "command_line.h"

// Checks the file as build does, writes a bundle for it into a fresh temporary folder (its
// Info.plist names the file), runs the bundle's player and waits for it; the folder goes when
// the player ends. The player's exit status is the command's (128 + the signal when a signal
// ended it). SIGTERM and SIGHUP are passed on to the player; SIGINT and SIGQUIT, which a
// terminal sends to both, are left to it. Throws PackFailure before the player starts.
int play(const CommandLine& line);
