// Package bytes as a bundle carries them: unscramble, property list, composition. Whatever the
// bytes, the result is a composition or a clear refusal, never a crash, leak or hang.
#include <cstdint>
#include <vector>

#include "composition/composition_format.h"
#include "composition/engine_composition.h"
#include "package/unscramble_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> buffer(data, data + size);
  // Inputs that already look like a property list are taken as plain, so the fuzzer reaches
  // the decoder with structured bytes as well as with scrambled ones.
  bool plain = size > 0 && (data[0] == '<' || data[0] == 'b');
  if (!plain) unscramblePackage(buffer.data(), static_cast<uint32_t>(buffer.size()));
  NSData bytes(std::move(buffer));

  CompositionModel model;
  std::vector<FormatProblem> problems = checkCompositionData(bytes.bytes(), bytes.length(), model);
  try {
    id composition = newCompositionFromData(bytes);
    // The engine accepts exactly what the checker accepts.
    if (!problems.empty()) __builtin_trap();
    static_cast<QCComposition*>(composition)->attributes();
    objc_release(composition);
  } catch (const NSException&) {
    if (problems.empty()) __builtin_trap();
  }
  return 0;
}
