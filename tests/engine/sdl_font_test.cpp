// Label measuring in the SDL backend (FreeType, DejaVu Sans): sizes grow with the text and the
// point size as a font's would, lines stack, and a missing font measures nothing.
#include "platform/sdl/sdl_font.h"

#include <gtest/gtest.h>

namespace {

TEST(SdlFontMetrics, SizesFollowTextLinesAndPointSize) {
  if (textFontFile().empty()) GTEST_SKIP() << "no font file";
  SdlFontProvider fonts;
  ASSERT_TRUE(fonts.hasFont()) << fonts.error();
  const NSFont label = NSFont::labelFontOfSize(NSFont::systemFontSize());
  const NSSize one = fonts.sizeOfString("Speed", label);
  // A 13-point face: a line between 13 and 20 points high, a letter a few points wide.
  EXPECT_GT(one.height, 13);
  EXPECT_LT(one.height, 20);
  EXPECT_GT(one.width, 5 * 4);
  EXPECT_LT(one.width, 5 * 13);

  const NSSize longer = fonts.sizeOfString("Speed limit", label);
  EXPECT_GT(longer.width, one.width);
  EXPECT_EQ(longer.height, one.height);

  const NSSize twoLines = fonts.sizeOfString("Speed\nSpeed", label);
  EXPECT_EQ(twoLines.width, one.width);
  EXPECT_GT(twoLines.height, one.height * 1.8);

  // Unhinted metrics scale exactly with the size.
  const NSSize doubled = fonts.sizeOfString("Speed", NSFont::labelFontOfSize(26));
  EXPECT_NEAR(doubled.width, 2 * one.width, 1e-9);
  EXPECT_NEAR(doubled.height, 2 * one.height, 1e-9);

  const NSSize empty = fonts.sizeOfString("", label);
  EXPECT_EQ(empty.width, 0);
  EXPECT_EQ(empty.height, one.height);
  EXPECT_EQ(fonts.sizeOfString("Speed", NSFont::labelFontOfSize(0)), (NSSize{0, 0}));
}

TEST(SdlFontMetrics, WithoutItsFontNothingIsMeasured) {
  SdlFontProvider fonts("/nonexistent/NoSuchFont.ttf");
  EXPECT_FALSE(fonts.hasFont());
  EXPECT_NE(fonts.error().find("/nonexistent/NoSuchFont.ttf"), std::string::npos);
  EXPECT_EQ(fonts.sizeOfString("Speed", NSFont::labelFontOfSize(13)), (NSSize{0, 0}));
}

}  // namespace
