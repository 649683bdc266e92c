// Any bytes as a file in a bundle that zidazuvad-pack reads for its libraries and symbol
// versions (check-bundle, build): no ELF file, a damaged one (PackFailure), or the facts read;
// never a crash or a loop that does not end.

#include <cstdint>
#include <string>

// The packager is an executable, not a library; its reader is compiled in here directly.
#include "../../tools/pack/elf_file.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    readElfData(std::string(reinterpret_cast<const char*>(data), size), "fuzz.so");
  } catch (const PackFailure&) {
  }
  return 0;
}
