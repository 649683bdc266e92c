// Input parameter persistence: the values a user gives the composition's inputs in the
// parameters window are kept in the application's user defaults, one entry per input under the
// input's own key, and put back at the next start. The controller keeps a snapshot of the
// defaults (`_prefs`), replaced under `prefsLock`, which the host control outputs compare with.
//
// Stored forms: an image as its TIFF data, a colour as [red, green, blue, alpha] (reals), any
// other input as its value.
//
// Entries (main thread; RunnerController methods, added to its class by
// addInputPersistenceMethods):
//   -setPreferenceFromInputParameterKey:     void (id, SEL, const std::string& key)
//       stores the input's current value and refreshes the snapshot
//   -setInputParameterFromPreferenceKey:     void (id, SEL, const std::string& key)
//       sets the input from the snapshot's entry through setValueForInputKeyFn; no entry, or
//       one that does not have the form the input's type needs, leaves the input unchanged
//   -compositionParameterView:didChangeParameterWithKey:
//       void (id, SEL, id parameterView, const std::string& key); the parameter editor's
//       report of one edit: stored at once when "zediravi.ov.saveInputParameters" is on.
//       The defaults' writer puts it on disk within its write delay (a quarter second), so an
//       edit outlives the player being killed a moment later.
// Nothing here logs or reports: a value that cannot be kept or put back is simply not.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation.h"

struct RunnerController;

void setPreferenceFromInputParameterKey(RunnerController* self, const std::string& key);
void setInputParameterFromPreferenceKey(RunnerController* self, const std::string& key);

// The restore pass of set-up: every input key of the composition, in order, when the setting
// "zediravi.ov.parameters" is non-zero and a renderer exists. Run after the renderer (and the
// parameters window) are made and before the display link starts.
void restoreInputParameters(RunnerController* self);

// Replaces `_prefs` with a fresh copy of the standard user defaults, under `prefsLock`. Every
// writer of the defaults that the composition can see calls it after its change.
void refreshPreferencesSnapshot(RunnerController* self);

// What a stored entry gives an input of port type `type` (a QCPortType... name, or anything
// else for a value taken as it is); nothing when the entry does not have the form the type
// needs (the input then keeps its value).
std::optional<Value> inputValueFromStoredEntry(const Value& stored, std::string_view type);
// What is stored for an input of port type `type` holding `value`; null (the entry is removed)
// when the value cannot be stored in that type's form.
Value storedEntryFromInputValue(const Value& value, std::string_view type);

void addInputPersistenceMethods(Class cls);
