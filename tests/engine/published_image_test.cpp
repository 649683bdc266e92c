// A published Image input whose default the file gives as a resource name or as the bytes of a
// picture is drawn as that picture; names that leave the resource folder, and pictures that
// cannot be decoded, draw as no picture.
#include <gtest/gtest.h>

#include <filesystem>

#include "render_harness.h"

namespace {

namespace fs = std::filesystem;
using engine_testing::Pixel;
using engine_testing::pixelNear;
using engine_testing::Stage;

Value str(const char* s) { return Value::string(s); }

Bytes redPng() {
  ImageData red{4, 4, {}};
  for (int i = 0; i < 16; ++i) red.rgba.insert(red.rgba.end(), {255, 0, 0, 255});
  return *pngDataFromImage(red);
}

// A white sprite over the whole view, textured with the published input `picture`: red where
// the picture arrived, white where it did not.
Value spriteShowing(const Value& pictureDefault) {
  return Value::dictionary(
      {{"inputs",
        Value::array({Value::dictionary(
            {{"key", str("picture")}, {"type", str("Image")}, {"default", pictureDefault}})})},
       {"patches",
        Value::array({Value::dictionary({{"id", str("sprite")}, {"class", str("Sprite")}})})},
       {"connections", Value::array({Value::dictionary(
                           {{"from", str("picture")}, {"to", str("sprite.image")}})})}});
}

TEST(PublishedImageInput, DefaultsByNameOrBytesBecomePictures) {
  // folder/composition.plist and folder/red.png, with another red picture outside the folder.
  const fs::path root = fs::path(ZZ_DIFF_DIR) / "published-image";
  fs::create_directories(root / "folder" / "sub");
  NSData(redPng()).writeToFile((root / "folder" / "red.png").string());
  NSData(redPng()).writeToFile((root / "folder" / "sub" / "red.png").string());
  NSData(redPng()).writeToFile((root / "outside.png").string());
  const std::string outside = (root / "outside.png").string();

  const Pixel red{255, 0, 0, 255}, white{255, 255, 255, 255};
  struct Case {
    const char* name;
    Value picture;
    Pixel expected;
  } cases[] = {
      {"name in the folder", str("red.png"), red},
      {"name in a folder below", str("sub/red.png"), red},
      {"bytes of a picture", Value::data(redPng()), red},
      {"name leaving the folder", str("../outside.png"), white},
      {"leaving and coming back", str("sub/../../folder/red.png"), white},
      {"absolute path", Value::string(outside), white},
      {"missing file", str("absent.png"), white},
      {"bytes of no picture", Value::data({'n', 'o', 't'}), white},
      {"empty name", str(""), white},
  };
  for (const Case& c : cases) {
    Stage stage(spriteShowing(c.picture), 8, 8);
    ASSERT_TRUE(stage.ok()) << c.name << ": " << stage.error();
    MutableDictionary options;
    options.setObject(Value::string("file://" + (root / "folder" / "composition.plist").string()),
                      "compositionURL");
    stage.renderer()->rootPatch->userInfo.setObject(options.copy(), ".options");
    EXPECT_TRUE(pixelNear(stage.render(0), 4, 4, c.expected)) << c.name;
  }
}

TEST(PublishedImageInput, ANameWithoutAResourceFolderDrawsNothing) {
  Stage stage(spriteShowing(str("red.png")), 8, 8);
  ASSERT_TRUE(stage.ok()) << stage.error();
  EXPECT_TRUE(pixelNear(stage.render(0), 4, 4, {255, 255, 255, 255}));
}

TEST(PublishedImageInput, APictureTheHostSetsIsKept) {
  const fs::path root = fs::path(ZZ_DIFF_DIR) / "published-image-set";
  fs::create_directories(root);
  NSData(redPng()).writeToFile((root / "red.png").string());
  Stage stage(spriteShowing(str("absent.png")), 8, 8);
  ASSERT_TRUE(stage.ok()) << stage.error();
  MutableDictionary options;
  options.setObject(Value::string("file://" + (root / "composition.plist").string()),
                    "compositionURL");
  stage.renderer()->rootPatch->userInfo.setObject(options.copy(), ".options");
  ImageData blue{1, 1, {0, 0, 255, 255}};
  stage.set("picture", Value::image(blue));
  EXPECT_TRUE(pixelNear(stage.render(0), 4, 4, {0, 0, 255, 255}));
  // Set before the first frame, a name is read like the default.
  Stage named(spriteShowing(str("absent.png")), 8, 8);
  ASSERT_TRUE(named.ok()) << named.error();
  named.renderer()->rootPatch->userInfo.setObject(options.copy(), ".options");
  named.set("picture", str("red.png"));
  EXPECT_TRUE(pixelNear(named.render(0), 4, 4, {255, 0, 0, 255}));
}

}  // namespace
