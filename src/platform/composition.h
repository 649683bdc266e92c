// The composition framework as the player sees it: compositions, renderers, patches and
// plug-in loading. The engine in composition/ registers these runtime classes; the player
// reaches them only by class name and selector, so that launch-time replacements and the
// implementations taken once at set-up are what actually runs.
//
// Contracts (thread; ownership; failure). Implementations have the runtime's method shape:
//   +[QCComposition compositionWithData:]   id (Class, SEL, const NSData&)
//       any thread; a new composition the caller owns, or null; raises NSException when the
//       data is not a property list, not a dictionary, or not a valid composition (the reason
//       names the place at fault)
//   +[QCComposition compositionWithFile:]   id (Class, SEL, const std::string& path)
//       as compositionWithData: with the file's bytes, or for a fragment shader file (.frag, .fs,
//       .glsl, .isf) the composition it makes (composition/shader_file.h); also raises when
//       there is no such file or it cannot be read
//   -[QCComposition protocols]              Value (id, SEL): array of protocol identifiers
//   -[QCComposition inputKeys], outputKeys  Value (id, SEL): array of port keys, in order
//   -[QCComposition attributes]             Value (id, SEL): port key → attribute dictionary
//   +[QCPlugIn loadAndRegisterAllPlugIns]   void (Class, SEL): the engine sends it once, the
//       first time a composition is decoded or a plug-in folder is loaded
//   +[QCPlugIn loadPlugInAtPath:]           BOOL (Class, SEL, const std::string&)
//   +[GFNodeManager sharedManager]          id (Class, SEL): the process's node manager
//   -[GFNodeManager loadPlugInAtPath:]      BOOL (id, SEL, const std::string&): every plug-in the
//       engine loads, from any folder, goes through this method; YES when it is loaded
//   +[QCPatch loadPlugInsInFolder:]         void (Class, SEL, const std::string&): sends
//       loadPlugInAtPath: to the node manager for every *.plugin directly in the folder
//   -[QCPatch userInfo]                     MutableDictionary* (id, SEL): main thread; holds
//       ".options" (a dictionary; "compositionURL" tells where the composition's resources are)
//
//   QCRenderer (an instance from class_createInstance, then initialised):
//   -initWithCGLContext:pixelFormat:colorSpace:composition:
//       id (id self, SEL, CGLContextObj, CGLPixelFormatObj, CGColorSpaceRef, id composition)
//       main thread; self, or null (self released) for a null composition or context; raises
//       NSException when the composition's graph cannot be built
//   -renderAtTime:arguments:                BOOL (id, SEL, double time, const MutableDictionary*)
//       the rendering thread; makes the context current, draws one frame into its current
//       framebuffer and viewport, releases the context; NO when a patch failed
//   -failureMessages                        Value (id, SEL): any thread; the messages the
//       patches logged during the last renderAtTime: ("Patch ID: ..."), an array of strings.
//       A patch logs a failure once, so this is where a new renderer's first frame says what
//       does not work (a shader that does not compile, a script with an error)
//   -setValue:forInputKey:                  BOOL (id, SEL, const Value&, const std::string& key)
//       any thread, also while another renders; takes effect at the next frame; NO for an
//       unknown key
//   -valueForInputKey:, valueForOutputKey:  Value (id, SEL, const std::string& key)
//       any thread; outputs are those of the last complete frame; a colour input reads as a
//       colour (Value::color) whatever shape it was given in, an image input as its picture
//       once the first frame has read the file's
//   -inputKeys, outputKeys, attributes      Value (id, SEL) as for the composition
//   -composition, -patch                    id (id, SEL): not retained for the caller
//
// A plug-in is a folder Name.plugin/ holding Info.plist, whose "CFBundleExecutable" names a
// shared library in the folder; loading it dlopens the library and calls its entry point
// (composition/plugin_api.h). An Info.plist "GFPlugIn" flag marks node-manager plug-ins.
#pragma once

#include <string>

#include "platform/foundation.h"
#include "platform/objc_runtime.h"

inline const char* const QCPortAttributeNameKey = "name";
inline const char* const QCPortAttributeTypeKey = "type";
inline const char* const QCPortAttributeMinimumValueKey = "minimumValue";
inline const char* const QCPortAttributeMaximumValueKey = "maximumValue";
inline const char* const QCPortAttributeDefaultValueKey = "defaultValue";
inline const char* const QCPortAttributeMenuItemsKey = "menuItems";

inline const char* const QCPortTypeBoolean = "QCPortTypeBoolean";
inline const char* const QCPortTypeIndex = "QCPortTypeIndex";
inline const char* const QCPortTypeNumber = "QCPortTypeNumber";
inline const char* const QCPortTypeString = "QCPortTypeString";
inline const char* const QCPortTypeColor = "QCPortTypeColor";
inline const char* const QCPortTypeImage = "QCPortTypeImage";
inline const char* const QCPortTypeStructure = "QCPortTypeStructure";

// The player's host protocol and its four ports.
inline const char* const ZZHostProtocol = "zediravi.ZudirorOdedivaravi";
inline const char* const ZZProtocolInputWindow = "_protocolInput_NSWindow";
inline const char* const ZZProtocolInputApplication = "_protocolInput_NSApplication";
inline const char* const ZZProtocolOutputWindow = "_protocolOutput_NSWindow";
inline const char* const ZZProtocolOutputApplication = "_protocolOutput_NSApplication";

// Typed views of the engine's objects. They only send messages; the engine subclasses them.
struct QCComposition : objc_object {
  Value protocols() { return objc_send<Value>(this, ZZ_SEL("protocols")); }
  Value inputKeys() { return objc_send<Value>(this, ZZ_SEL("inputKeys")); }
  Value outputKeys() { return objc_send<Value>(this, ZZ_SEL("outputKeys")); }
  Value attributes() { return objc_send<Value>(this, ZZ_SEL("attributes")); }
};

using CompositionWithDataIMP = id (*)(id cls, SEL, const NSData& data);
using CompositionWithFileIMP = id (*)(id cls, SEL, const std::string& path);
using LoadPlugInAtPathIMP = BOOL (*)(id receiver, SEL, const std::string& path);
using LoadAndRegisterAllPlugInsIMP = void (*)(id cls, SEL);
using LoadPlugInsInFolderIMP = void (*)(id cls, SEL, const std::string& folder);

// The renderer arguments' keys.
inline const char* const QCRuntimeMouseLocationKey = "QCRuntimeMouseLocationKey";
inline const char* const QCRuntimeEventKey = "QCRuntimeEventKey";

struct CGLContextObject;
struct CGLPixelFormatObject;
struct CGColorSpace;
using RendererInitIMP = id (*)(id self, SEL, CGLContextObject* context,
                               CGLPixelFormatObject* pixelFormat, CGColorSpace* colorSpace,
                               id composition);
using RenderAtTimeIMP = BOOL (*)(id self, SEL, double time, const MutableDictionary* arguments);
using SetValueForInputKeyIMP = BOOL (*)(id self, SEL, const Value& value, const std::string& key);
using ValueForKeyIMP = Value (*)(id self, SEL, const std::string& key);
using UserInfoIMP = MutableDictionary* (*)(id self, SEL);
