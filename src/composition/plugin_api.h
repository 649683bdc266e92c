/* The interface between the engine and a plug-in's shared library. C, so that plug-ins can be
 * written in any language with a C ABI.
 *
 * A plug-in exports ZZ_PLUGIN_ENTRY_POINT ("zidazuvadPlugInRegister"), which the engine calls
 * once after loading the library. The host table is versioned: a plug-in reads only fields
 * that exist in the version it is handed (`version`), and the host accepts plug-ins built
 * against any version up to its own. Returning non-zero refuses the load; the library is then
 * unloaded again. */
#ifndef ZIDAZUVAD_PLUGIN_API_H
#define ZIDAZUVAD_PLUGIN_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZZ_PLUGIN_API_VERSION 1
#define ZZ_PLUGIN_ENTRY_POINT "zidazuvadPlugInRegister"

typedef struct ZZPlugInHost {
  uint32_t version; /* ZZ_PLUGIN_API_VERSION of the engine */
  uint32_t size;    /* sizeof(ZZPlugInHost) as the engine was built */
  void* context;    /* pass back unchanged */
  /* One line in the player's log. */
  void (*log)(void* context, const char* message);
  /* Tells the engine what the plug-in is called (shown in logs and listings). */
  void (*setName)(void* context, const char* name);
} ZZPlugInHost;

typedef int (*ZZPlugInEntryPoint)(const ZZPlugInHost* host);

#ifdef __cplusplus
}
#endif

#endif
