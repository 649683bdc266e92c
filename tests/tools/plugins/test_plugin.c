/* A minimal plug-in for the tests: it names itself and, built with ZZ_REFUSE, refuses to load. */
#include "composition/plugin_api.h"

int zidazuvadPlugInRegister(const ZZPlugInHost* host) {
  if (host->version < 1 || host->size < sizeof(ZZPlugInHost)) return 2;
#ifdef ZZ_REFUSE
  host->log(host->context, "refusing on purpose");
  return 1;
#else
  host->setName(host->context, "test-plugin");
  return 0;
#endif
}
