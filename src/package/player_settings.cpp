/*
 * Maps each Setting to its property-list key through a table indexed by the enumeration's value,
 * then reads the package's top-level dictionary with typed lookups. The window sides are clamped,
 * the screen number is checked, and the application name falls back to the executable's file name.
 * The menu rewriting uses that name and only touches items one level below the main menu.
 */
#include "package/player_settings.h"

#include <algorithm>

namespace {

struct SettingRow {
  Setting setting;
  const char* key;
};

// In the order of the Setting enumeration.
constexpr SettingRow kSettings[] = {
    {Setting::Resizable, "zediravi.ov.resizable"},
    {Setting::Closable, "zediravi.ov.closable"},
    {Setting::Miniaturizable, "zediravi.ov.miniaturizable"},
    {Setting::Borderless, "zediravi.ov.borderless"},
    {Setting::EscToExit, "zediravi.ov.escToExit"},
    {Setting::Multisampling, "zediravi.ov.multisampling"},
    {Setting::PauseWhenUnfocused, "zediravi.ov.pauseWhenUnfocused"},
    {Setting::SaveInputParameters, "zediravi.ov.saveInputParameters"},
    {Setting::Screen, "zediravi.ov.screen"},
    {Setting::FadeInOut, "zediravi.ov.fadeInOut"},
    {Setting::Width, "zediravi.ov.width"},
    {Setting::Height, "zediravi.ov.height"},
    {Setting::AutosaveName, "zediravi.ov.autosaveName"},
    {Setting::AspectRatio, "zediravi.ov.aspectRatio"},
    {Setting::Parameters, "zediravi.ov.parameters"},
};

constexpr float kMinimumSide = 16.0f;
constexpr float kMaximumSide = 16384.0f;

// NaN fails the comparison with the minimum, so it takes the fallback too. Example: width 0 gives
// 512, width 20000 gives 16384, and width 16 stays 16.
float clampedSide(const Value& dict, Setting setting, float fallback) {
  float side = dict.objectForKey(settingKey(setting)).floatValue();
  side = side >= kMinimumSide ? side : fallback;  // NaN falls back too
  return std::min(side, kMaximumSide);
}

}  // namespace

// The enum value is used directly as an index, so kSettings must list its rows in exactly the
// enumeration's order.
const char* settingKey(Setting setting) { return kSettings[static_cast<int>(setting)].key; }

bool settingBool(const Value& d, Setting s) { return d.objectForKey(settingKey(s)).boolValue(); }
int settingInt(const Value& d, Setting s) { return d.objectForKey(settingKey(s)).intValue(); }
double settingDouble(const Value& d, Setting s) {
  return d.objectForKey(settingKey(s)).doubleValue();
}
std::string settingString(const Value& d, Setting s) {
  return d.objectForKey(settingKey(s)).stringValue();
}

float windowWidthSetting(const Value& d) { return clampedSide(d, Setting::Width, 512.0f); }
float windowHeightSetting(const Value& d) { return clampedSide(d, Setting::Height, 384.0f); }

std::optional<int> screenSetting(const Value& d) {
  Value screen = d.objectForKey(settingKey(Setting::Screen));
  // A key that is absent, or a value below 1 such as 0 or -2, gives nothing, meaning a windowed
  // start.
  if (screen.isNull()) return std::nullopt;
  int n = screen.intValue();
  if (n < 1) return std::nullopt;
  return n;
}

std::string applicationNameFrom(const Value& d, const std::string& executablePath) {
  // stringPtr is non-null only for a string value, so an empty name is kept rather than replaced.
  if (const std::string* name = d.objectForKey("name").stringPtr()) return *name;
  return lastPathComponent(executablePath);
}

void rewriteMenuTitles(NSMenu* mainMenu, const std::string& applicationName) {
  if (mainMenu == nullptr) return;
  for (const auto& top : mainMenu->itemArray()) {
    NSMenu* submenu = top->submenu();
    if (submenu == nullptr) continue;
    for (const auto& item : submenu->itemArray()) {
      // Empty titles are skipped; top-level titles are never rewritten.
      if (utf16Length(item->title()) == 0) continue;
      item->setTitle(stringByReplacingOccurrencesOfString(item->title(), "%@", applicationName));
    }
  }
}
