// defaults_writer PATH — rewrites the defaults file at PATH in a loop until it is killed.
// defaults_writer --standard [BUNDLE] — sets "savedAtExit" in the standard store (of BUNDLE
// when given, else of this program) and returns from main without synchronizing.
//
// The crash test kills the loop at random moments and checks that the file is never damaged
// and never mixes two writes: each synchronize stores "generation" = n together with a payload
// derived from n, so a reader can tell a whole write from a torn one. It continues from the
// generation it finds, so generations only ever grow across runs.
//
// The standard store is process-wide and created once, so which file it picks and whether a
// change made just before exit is saved can only be seen from a fresh process.

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/foundation.h"

// A few KiB, so that a write spends some time on the disk.
static std::string payloadFor(int64_t generation) {
  std::string unit = "generation " + std::to_string(generation) + ";";
  std::string payload;
  while (payload.size() < 6000) payload += unit;
  return payload;
}

int main(int argc, char** argv) {
  if (argc >= 2 && argc <= 3 && std::strcmp(argv[1], "--standard") == 0) {
    if (argc == 3) NSBundle::setMainBundlePath(argv[2]);
    NSUserDefaults* defaults = NSUserDefaults::standardUserDefaults();
    defaults->setWriteDelay(3600);
    defaults->setObject(Value::boolean(true), "savedAtExit");
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: defaults_writer PATH | defaults_writer --standard [BUNDLE]\n");
    return 1;
  }
  NSUserDefaults defaults(argv[1]);
  for (int64_t n = defaults.objectForKey("generation").longLongValue() + 1;; ++n) {
    defaults.setObject(Value::integer(n), "generation");
    defaults.setObject(Value::string(payloadFor(n)), "payload");
    if (!defaults.synchronize()) return 2;
  }
}
