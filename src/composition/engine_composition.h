// The engine's composition object behind QCComposition.
#pragma once

#include "composition/composition_format.h"
#include "platform/composition.h"

struct EngineComposition : QCComposition {
  CompositionModel model;
  Value plist;
};

// Property list → composition; raises NSException naming the first problem.
EngineComposition* newCompositionFromData(const NSData& data);
EngineComposition* newCompositionFromPropertyList(const Value& plist);

// Sends +[QCPlugIn loadAndRegisterAllPlugIns] and scans the system plug-in folders the first
// time the engine is used, as the framework does on its first use.
void engineFirstUse();
