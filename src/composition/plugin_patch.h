// Patch classes that plug-ins register through the C host table.
#pragma once

#include "composition/plugin_api.h"

// Registers the class under its name; NO for an unusable declaration (no name, no execute,
// a port without a key or of an unknown type).
bool registerPlugInPatchClass(const ZZPatchClass* patchClass);
