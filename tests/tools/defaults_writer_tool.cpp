// defaults_writer PATH — rewrites the defaults file at PATH in a loop until it is killed.
//
// The crash test kills it at random moments and checks that the file is never damaged and
// never mixes two writes: each synchronize stores "generation" = n together with a payload
// derived from n, so a reader can tell a whole write from a torn one. It continues from the
// generation it finds, so generations only ever grow across runs.

#include <cstdio>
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
  if (argc != 2) {
    std::fprintf(stderr, "usage: defaults_writer PATH\n");
    return 1;
  }
  NSUserDefaults defaults(argv[1]);
  for (int64_t n = defaults.objectForKey("generation").longLongValue() + 1;; ++n) {
    defaults.setObject(Value::integer(n), "generation");
    defaults.setObject(Value::string(payloadFor(n)), "payload");
    if (!defaults.synchronize()) return 2;
  }
}
