// Any bytes as a defaults file: loading never crashes, and afterwards the store holds either
// exactly what the file held (when it was a dictionary property list) or nothing, with the
// file kept aside unchanged. Either way the next write gives a file that reads back the same.

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/foundation.h"

namespace fs = std::filesystem;

static const std::string& scratchFolder() {
  // Never destroyed, so that the exit handler below can still name it.
  static const std::string* const folder = [] {
    std::string pattern = (fs::temp_directory_path() / "zz-defaults-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) abort();
    std::atexit([] { fs::remove_all(scratchFolder()); });
    return new std::string(pattern);
  }();
  return *folder;
}

// Compared through the writer rather than with isEqual: a real NaN is never equal to itself.
static Bytes encoded(const Value& dict) {
  std::optional<Bytes> bytes = dataFromPropertyList(dict, PropertyListFormat::XML);
  if (!bytes) abort();
  return *bytes;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string folder = scratchFolder();
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
  const std::string path = folder + "/org.example.fuzz.plist";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), size);

  Value parsed = propertyListFromData(data, size);
  Value loaded;
  {
    NSUserDefaults defaults(path);
    loaded = defaults.dictionaryRepresentation();
    if (parsed.isDictionary()) {
      if (encoded(loaded) != encoded(parsed)) abort();
    } else {
      if (loaded.count() != 0 || fs::exists(path)) abort();
      int aside = 0;
      for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".damaged-") == std::string::npos) continue;
        ++aside;
        NSData kept = NSData::dataWithContentsOfFile(entry.path().string());
        if (kept.length() != size || (size && memcmp(kept.bytes(), data, size) != 0)) abort();
      }
      if (aside != 1) abort();
    }
    defaults.setObject(Value::string("written"), "fuzz.marker");
    if (!defaults.synchronize()) abort();
    loaded = defaults.dictionaryRepresentation();
  }
  NSUserDefaults reloaded(path);
  if (encoded(reloaded.dictionaryRepresentation()) != encoded(loaded)) abort();
  return 0;
}
