/*
 * Adjusts the engine in order (the iterator loop inside a short-lived autorelease pool, then the
 * registration scan, then the plug-in policy) before handing control to NSApplicationMain.
 */
#include "launch/launch_sequence.h"

#include "launch/iterator_fix.h"
#include "launch/plugin_policy.h"
#include "platform/appkit.h"

int runnerMain(int argc, char** argv) {
  id pool = objc_sendClass<id>(NSAutoreleasePoolClass(), ZZ_SEL("new"));
  installIteratorExecutionFix();
  objc_send(pool, ZZ_SEL("drain"));
  installRegistrationScan();
  installPlugInPolicy();
  return NSApplicationMain(argc, argv);
}
