// Small fixtures shared by the unit tests: temporary folders and bundle pieces.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/foundation.h"

namespace testing_support {

// A fresh folder removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zz-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& contents) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

inline void writePlist(const std::string& path, const Value& plist) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  auto bytes = dataFromPropertyList(plist, PropertyListFormat::XML);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()),
             static_cast<std::streamsize>(bytes->size()));
}

// A plug-in folder `Name.plugin` whose library is one of the test libraries
// ("test_plugin" or "refusing_plugin"); `flag` is the GFPlugIn value, null for none.
inline void makePlugIn(const std::string& folder, const std::string& library = "test_plugin",
                       Value flag = Value()) {
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(std::string(ZZ_TEST_LIB_DIR) + "/libzz_" + library + ".so",
                             folder + "/plugin.so",
                             std::filesystem::copy_options::overwrite_existing);
  Value::DictionaryT info{{"CFBundleExecutable", Value::string("plugin.so")}};
  if (!flag.isNull()) info["GFPlugIn"] = flag;
  writePlist(folder + "/Info.plist", Value::dictionary(info));
}

// The standard user-defaults store is made once per process, in the folder XDG_CONFIG_HOME
// names at that moment. Tests that write to it point it at a scratch folder before anything
// makes it, so that no test writes into the user's own settings; the folder goes at exit, after
// the store's last write. NO when the store was made elsewhere before the first call.
inline bool standardDefaultsInScratch() {
  static std::string folder;
  static const bool inScratch = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zz-defaults-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) return false;
    folder = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    return hasPrefix(NSUserDefaults::standardUserDefaults()->path(), folder + "/");
  }();
  return inScratch;
}

}  // namespace testing_support
