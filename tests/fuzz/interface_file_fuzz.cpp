// The bundle's interface file (Resources/MainMenu.plist): menus or a clear error.
#include <cstdint>

#include "platform/appkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  auto nib = interfaceFileFromPropertyList(propertyListFromData(data, size, &error), &error);
  if (!nib && error.empty()) __builtin_trap();  // a refusal always says why
  if (nib) {
    for (const auto& top : nib->mainMenu->itemArray())
      if (top->submenu()) (void)top->submenu()->numberOfItems();
  }
  return 0;
}
