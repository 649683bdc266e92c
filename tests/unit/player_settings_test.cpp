/*
 * Checks how the player reads its settings from a property-list dictionary: window sides, screen
 * number, typed settings with their defaults, the application name, and the replacement of `%@` in
 * menu titles. Most tests are tables of cases. Each case builds a dictionary, or passes a null
 * Value to mean no list at all, then compares what the accessor returns, with the case named in
 * any failure message.
 */
#include "package/player_settings.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Wraps a key/value map as a dictionary Value, so each case can build its settings list inline.
Value settings(Value::DictionaryT entries) { return Value::dictionary(std::move(entries)); }

// The expected numbers show that width and height fall back to different defaults, 512 and 384,
// when the value is missing, not a number, or under 16. Any value from 16 to 16384 is kept, larger
// ones are cut to 16384, and the string "800" is read as the number 800.
TEST(PlayerSettings, WindowSidesFallBackBelowSixteenAndClampAbove16384) {
  struct Case {
    const char* name;
    Value width;
    float expectedWidth;
    float expectedHeight;  // same value given as the height
  } cases[] = {
      {"absent", Value(), 512, 384},
      {"zero", Value::integer(0), 512, 384},
      {"negative", Value::real(-40), 512, 384},
      {"just below", Value::real(15.9), 512, 384},
      {"minimum", Value::integer(16), 16, 16},
      {"ordinary", Value::integer(640), 640, 640},
      {"as text", Value::string("800"), 800, 800},
      {"maximum", Value::integer(16384), 16384, 16384},
      {"too large", Value::integer(20000), 16384, 16384},
      {"not a number", Value::real(std::nan("")), 512, 384},
  };
  for (const Case& c : cases) {
    // A null case leaves both keys out entirely; every other case writes the same value under both
    // keys, so one table covers both sides.
    Value d = c.width.isNull()
                  ? settings({})
                  : settings({{"zediravi.ov.width", c.width}, {"zediravi.ov.height", c.width}});
    EXPECT_EQ(windowWidthSetting(d), c.expectedWidth) << c.name;
    EXPECT_EQ(windowHeightSetting(d), c.expectedHeight) << c.name;
  }
}

// Only values of 1 or more give a screen; zero, negatives and a missing key give no value, a
// numeric string is parsed, and YES reads as 1.
TEST(PlayerSettings, ScreenIsPresentAndAtLeastOne) {
  struct Case {
    Value screen;
    std::optional<int> expected;
  } cases[] = {
      {Value(), std::nullopt},
      {Value::integer(0), std::nullopt},
      {Value::integer(-1), std::nullopt},
      {Value::integer(1), 1},
      {Value::integer(3), 3},
      {Value::string("2"), 2},
      {Value::boolean(true), 1},
  };
  for (const Case& c : cases) {
    Value d = c.screen.isNull() ? settings({}) : settings({{"zediravi.ov.screen", c.screen}});
    EXPECT_EQ(screenSetting(d), c.expected) << c.screen.description();
  }
}

TEST(PlayerSettings, MissingKeysReadAsTheirDefaults) {
  Value none;  // no property list at all
  // With no list at all, every boolean setting reads NO, numbers read zero, text reads empty, and
  // the window width still gets its 512 default.
  for (Setting s : {Setting::Resizable, Setting::Borderless, Setting::EscToExit, Setting::FadeInOut,
                    Setting::Multisampling})
    EXPECT_FALSE(settingBool(none, s)) << settingKey(s);
  EXPECT_EQ(settingInt(none, Setting::Parameters), 0);
  EXPECT_EQ(settingDouble(none, Setting::AspectRatio), 0.0);
  EXPECT_EQ(settingString(none, Setting::AutosaveName), "");
  EXPECT_EQ(windowWidthSetting(none), 512);
  // A key is the setting's name under a fixed prefix, checked here on a setting that none of the
  // reads above use.
  EXPECT_STREQ(settingKey(Setting::PauseWhenUnfocused), "zediravi.ov.pauseWhenUnfocused");
}

TEST(PlayerSettings, ApplicationNameIsTheNameStringOrTheExecutable) {
  const std::string exe = "/apps/Aurora/Aurora";
  EXPECT_EQ(applicationNameFrom(settings({{"name", Value::string("Sky")}}), exe), "Sky");
  // An empty name string is kept as the name rather than replaced; only a missing list, a missing
  // key or a non-string value falls back to the executable's last path component.
  EXPECT_EQ(applicationNameFrom(settings({{"name", Value::string("")}}), exe), "");
  EXPECT_EQ(applicationNameFrom(settings({}), exe), "Aurora");
  EXPECT_EQ(applicationNameFrom(Value(), exe), "Aurora");
  // Not a string: read as missing rather than trusted.
  EXPECT_EQ(applicationNameFrom(settings({{"name", Value::integer(5)}}), exe), "Aurora");
}

TEST(PlayerSettings, MenuTitlesChangeOnTheSecondLevelOnly) {
  auto deeper = std::make_shared<NSMenu>("deep");
  deeper->addItem(std::make_shared<NSMenuItem>("Deep %@", nullptr, ""));
  auto app = std::make_shared<NSMenu>("%@");
  app->addItem(std::make_shared<NSMenuItem>("About %@", nullptr, ""));
  app->addItem(std::make_shared<NSMenuItem>("%@ and %@", nullptr, ""));
  app->addItem(std::make_shared<NSMenuItem>("Plain", nullptr, ""));
  app->addItem(std::make_shared<NSMenuItem>("", nullptr, ""));
  auto withSub = std::make_shared<NSMenuItem>("More %@", nullptr, "");
  withSub->setSubmenu(deeper);
  app->addItem(withSub);
  auto top = std::make_shared<NSMenuItem>("%@", nullptr, "");
  top->setSubmenu(app);
  NSMenu bar;
  bar.addItem(top);
  bar.addItem(std::make_shared<NSMenuItem>("No submenu %@", nullptr, ""));

  // Only the items of each top-level item's submenu have `%@` replaced, every occurrence of it;
  // top-level titles, deeper submenus and top-level items without a submenu stay as they are.
  rewriteMenuTitles(&bar, "Sky");
  EXPECT_EQ(top->title(), "%@");
  EXPECT_EQ(app->itemAtIndex(0)->title(), "About Sky");
  EXPECT_EQ(app->itemAtIndex(1)->title(), "Sky and Sky");
  EXPECT_EQ(app->itemAtIndex(2)->title(), "Plain");
  EXPECT_EQ(app->itemAtIndex(3)->title(), "");
  EXPECT_EQ(app->itemAtIndex(4)->title(), "More Sky");
  EXPECT_EQ(deeper->itemAtIndex(0)->title(), "Deep %@");
  EXPECT_EQ(bar.itemAtIndex(1)->title(), "No submenu %@");

  rewriteMenuTitles(&bar, "");  // an empty name removes nothing but the placeholder
  // The second rewrite changes nothing, because the first left no `%@` in the first-level titles.
  EXPECT_EQ(app->itemAtIndex(0)->title(), "About Sky");
}

}  // namespace
