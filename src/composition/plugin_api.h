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

#define ZZ_PLUGIN_API_VERSION 2
#define ZZ_PLUGIN_ENTRY_POINT "zidazuvadPlugInRegister"

/* Port types, as in compositions. */
typedef enum ZZPortType {
  ZZPortBoolean = 0,
  ZZPortIndex = 1,
  ZZPortNumber = 2,
  ZZPortString = 3
} ZZPortType;

typedef struct ZZPortDecl {
  const char* key;
  ZZPortType type;
  double defaultNumber;      /* Boolean, Index, Number */
  const char* defaultString; /* String; may be NULL */
} ZZPortDecl;

/* What a patch instance sees while it executes. Strings handed out stay valid until the
 * execute call returns; strings handed in are copied. */
typedef struct ZZExecution {
  double time;
  uint32_t iteration, iterations;
  void* engine; /* pass back unchanged */
  double (*inputNumber)(const struct ZZExecution* e, uint32_t index);
  const char* (*inputString)(const struct ZZExecution* e, uint32_t index);
  void (*setOutputNumber)(const struct ZZExecution* e, uint32_t index, double value);
  void (*setOutputString)(const struct ZZExecution* e, uint32_t index, const char* value);
} ZZExecution;

/* A patch class. The engine copies the declaration; `classContext` is handed to `create`. */
typedef struct ZZPatchClass {
  const char* name;
  uint32_t inputCount;
  const ZZPortDecl* inputs;
  uint32_t outputCount;
  const ZZPortDecl* outputs;
  void* classContext;
  void* (*create)(void* classContext); /* instance state, or NULL */
  void (*destroy)(void* instance);     /* may be NULL */
  /* Non-zero on success. */
  int (*execute)(void* instance, const ZZExecution* execution);
} ZZPatchClass;

typedef struct ZZPlugInHost {
  uint32_t version; /* ZZ_PLUGIN_API_VERSION of the engine */
  uint32_t size;    /* sizeof(ZZPlugInHost) as the engine was built */
  void* context;    /* pass back unchanged */
  /* Version 1 */
  /* One line in the player's log. */
  void (*log)(void* context, const char* message);
  /* Tells the engine what the plug-in is called (shown in logs and listings). */
  void (*setName)(void* context, const char* name);
  /* Version 2 */
  /* Registers a patch class that compositions can use by name. Non-zero on success. */
  int (*registerPatchClass)(void* context, const ZZPatchClass* patchClass);
} ZZPlugInHost;

typedef int (*ZZPlugInEntryPoint)(const ZZPlugInHost* host);

#ifdef __cplusplus
}
#endif

#endif
