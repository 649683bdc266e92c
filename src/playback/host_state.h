// Host state: what happens to the player's window and application reaches the composition as
// keys of the two host state dictionaries, one happening per rendered pulse frame.
//
// Entries (all on the main thread; the controller is the application's and the windows'
// delegate):
//   the application and window notifications, droppedFiles:, screenConfigurationChanged:
//     each sets its one-shot key (or lasting value), renders one frame through the frame
//     callback with the display link stopped, removes the key, and leaves the link running or
//     stopped as its pulse variant says; notifications about the parameters window do nothing
//   applicationWillTerminate:  closing pulse, then the defaults are written to disk, with the
//     display fade around closing the window when the setting asks for it
//   windowWillClose:           closing pulse, then the application is asked to terminate
#pragma once

#include "platform/appkit.h"
#include "platform/corevideo.h"

struct RunnerController;

enum class PulseVariant { Plain, Pausing, Paused, Resuming, FocusLoss, Closing };

// Renders one pulse frame with `key` = `value` in the application or window dictionary.
void eventPulse(RunnerController* self, PulseVariant variant, bool applicationDictionary,
                const char* key, const Value& value, bool keepKey = false);

// The array of screen frames, in the order of the screen list.
Value screenConfiguration();

// Adds the entries above to the controller's class (its registration calls this).
void addHostStateMethods(Class cls);
