// The player settings: the key "name" and the keys beginning "zediravi.ov." at the top level of
// the composition package's property list. Read leniently: an absent key gives the default,
// and only the window width and height are clamped.
#pragma once

#include <optional>
#include <string>

#include "platform/appkit.h"
#include "platform/foundation.h"

enum class Setting {
  Resizable,
  Closable,
  Miniaturizable,
  Borderless,
  EscToExit,
  Multisampling,
  PauseWhenUnfocused,
  SaveInputParameters,
  Screen,
  FadeInOut,
  Width,
  Height,
  AutosaveName,
  AspectRatio,
  Parameters,
};

// The settings key of each setting ("zediravi.ov.resizable", ...).
const char* settingKey(Setting setting);

// Readings as the table gives them.
bool settingBool(const Value& compositionDict, Setting setting);
int settingInt(const Value& compositionDict, Setting setting);
double settingDouble(const Value& compositionDict, Setting setting);
std::string settingString(const Value& compositionDict, Setting setting);

// Windowed start: below 16 (absent, 0, negative) gives the default (512 × 384), above 16384
// gives 16384.
float windowWidthSetting(const Value& compositionDict);
float windowHeightSetting(const Value& compositionDict);
// Screen-covering start on screen n (counted from 1) when the key is present and n ≥ 1.
std::optional<int> screenSetting(const Value& compositionDict);

// "name" when it is a string (a name of length 0 included); the executable's file name when it
// is missing or not a string.
std::string applicationNameFrom(const Value& compositionDict, const std::string& executablePath);

// Replaces "%@" with the application name in the titles of the second level of the main menu
// (the items of each top-level item's submenu). Top-level titles and deeper ones stay.
void rewriteMenuTitles(NSMenu* mainMenu, const std::string& applicationName);
