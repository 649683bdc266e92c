// The saved window frame comes from the user's defaults file: any string gives a frame of
// finite numbers with a positive size, or nothing.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/appkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (std::optional<NSRect> frame = frameFromAutosaveString(text)) {
    double parts[] = {frame->origin.x, frame->origin.y, frame->size.width, frame->size.height};
    for (double v : parts)
      if (!std::isfinite(v)) std::abort();
    if (frame->size.width < 1 || frame->size.height < 1) std::abort();
  }
  return 0;
}
