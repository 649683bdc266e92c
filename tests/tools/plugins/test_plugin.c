/* A minimal plug-in for the tests: it names itself and registers a "Doubler" patch class
 * (result = 2 × value, label = "twice " + text); built with ZZ_REFUSE, it refuses to load;
 * built with ZZ_STALL, it never returns from loading (a start-up that hangs). */
#include <stdio.h>
#include <unistd.h>

#include "composition/plugin_api.h"

#ifndef ZZ_REFUSE
static const ZZPortDecl doublerInputs[] = {
    {"value", ZZPortNumber, 1.0, NULL},
    {"text", ZZPortString, 0, "it"},
};
static const ZZPortDecl doublerOutputs[] = {
    {"result", ZZPortNumber, 0, NULL},
    {"label", ZZPortString, 0, NULL},
};

static int doublerExecute(void* instance, const ZZExecution* e) {
  (void)instance;
  char label[256];
  e->setOutputNumber(e, 0, 2 * e->inputNumber(e, 0));
  snprintf(label, sizeof label, "twice %s", e->inputString(e, 1));
  e->setOutputString(e, 1, label);
  return 1;
}
#endif

int zidazuvadPlugInRegister(const ZZPlugInHost* host) {
  if (host->version < 1) return 2;
#ifdef ZZ_STALL
  for (;;) pause();
#endif
#ifdef ZZ_REFUSE
  host->log(host->context, "refusing on purpose");
  return 1;
#else
  host->setName(host->context, "test-plugin");
  if (host->version >= 2) {
    ZZPatchClass doubler = {"Doubler", 2,    doublerInputs, 2, doublerOutputs, NULL,
                            NULL,      NULL, doublerExecute};
    if (!host->registerPatchClass(host->context, &doubler)) return 3;
  }
  return 0;
#endif
}
