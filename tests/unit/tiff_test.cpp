// TIFF through libtiff: pictures written and read back unchanged, read back by ImageMagick, files
// ImageMagick writes read here, and damaged data refused with a message and nothing on stderr.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/foundation.h"
#include "test_support.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// A picture whose every pixel differs, with straight colour under every kind of alpha
// (transparent pixels keep their colour, which premultiplication would lose).
ImageData pattern(int width, int height, bool withAlpha = true) {
  ImageData image{width, height, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int i = y * width + x;
      image.rgba.push_back(static_cast<uint8_t>(i * 7 + 3));
      image.rgba.push_back(static_cast<uint8_t>(255 - x * 13));
      image.rgba.push_back(static_cast<uint8_t>(y * 29 + x));
      image.rgba.push_back(withAlpha ? static_cast<uint8_t>((i * 37) % 256) : 255);
    }
  return image;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool haveImageMagick() { return std::system("command -v convert >/dev/null 2>&1") == 0; }

// Runs a shell command line built from fixed words and temporary paths; its status.
int run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

TEST(Tiff, WrittenPicturesReadBackUnchanged) {
  struct Case {
    const char* name;
    ImageData image;
  };
  const Case cases[] = {
      {"one pixel", pattern(1, 1)},
      {"alpha of every kind, transparent colour kept", pattern(16, 16)},
      {"rows across several strips", pattern(7, 1500)},
      {"one long row", pattern(3000, 1)},
      {"opaque", pattern(33, 9, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    std::optional<Bytes> tiff = TIFFRepresentation(c.image, &error);
    ASSERT_TRUE(tiff) << error;
    std::optional<ImageData> back = imageFromTIFFData(tiff->data(), tiff->size(), &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, c.image);
    std::optional<ImageData> anyFormat = imageWithData(tiff->data(), tiff->size(), &error);
    ASSERT_TRUE(anyFormat) << error;
    EXPECT_EQ(*anyFormat, c.image);
  }
}

TEST(Tiff, ImageMagickReadsWhatIsWritten) {
  if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  const ImageData image = pattern(5, 3);
  std::optional<Bytes> tiff = TIFFRepresentation(image);
  ASSERT_TRUE(tiff);
  writeFile(dir / "written.tif", std::string(tiff->begin(), tiff->end()));

  ASSERT_EQ(run("identify -format '%m %w %h' '" + dir / "written.tif" + "' > '" +
                dir / "identify.txt" + "'"),
            0);
  EXPECT_EQ(readFile(dir / "identify.txt"), "TIFF 5 3");
  ASSERT_EQ(run("convert '" + dir / "written.tif" + "' -depth 8 'rgba:" + dir / "pixels.raw" + "'"),
            0);
  EXPECT_EQ(readFile(dir / "pixels.raw"), std::string(image.rgba.begin(), image.rgba.end()));
}

TEST(Tiff, ImageMagickFilesAreRead) {
  if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  const ImageData image = pattern(6, 4);
  writeFile(dir / "pixels.raw", std::string(image.rgba.begin(), image.rgba.end()));
  struct Case {
    const char* name;
    std::string options;  // how ImageMagick writes the file
    bool exact;           // else within what premultiplying on the way loses
  };
  const Case cases[] = {
      {"straight alpha, uncompressed", "", true},
      {"straight alpha, LZW", "-compress lzw", true},
      {"associated alpha", "-define tiff:alpha=associated", false},
      // Tiles go through libtiff's general reader, which premultiplies.
      {"big-endian, tiled", "-endian MSB -define tiff:tile-geometry=16x16", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dir / "made.tif";
    ASSERT_EQ(run("convert -size 6x4 -depth 8 'rgba:" + dir / "pixels.raw" + "' " + c.options +
                  " '" + file + "'"),
              0);
    std::string bytes = readFile(file);
    std::string error;
    std::optional<ImageData> read =
        imageFromTIFFData(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &error);
    ASSERT_TRUE(read) << error;
    ASSERT_EQ(read->width, 6);
    ASSERT_EQ(read->height, 4);
    if (c.exact) {
      EXPECT_EQ(read->rgba, image.rgba);
      continue;
    }
    for (size_t i = 0; i < image.rgba.size(); ++i) {
      // A colour under alpha a survives premultiplication only to within 255 / a.
      const int alpha = image.rgba[i | 3];
      const int tolerance = (i & 3) == 3 ? 0 : alpha == 0 ? 255 : 255 / alpha + 1;
      EXPECT_NEAR(read->rgba[i], image.rgba[i], tolerance) << "sample " << i;
    }
  }
}

TEST(Tiff, GreyAndPaletteFilesComeOutAsRgba) {
  if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  struct Case {
    const char* name;
    std::string command;
    uint8_t red, green, blue, alpha;  // every pixel
  };
  const Case cases[] = {
      {"grey, 16 bits", "convert -size 3x2 xc:'gray(40%)' -depth 16 -type Grayscale", 102, 102, 102,
       255},
      {"palette", "convert -size 3x2 xc:'rgb(200,10,30)' -type Palette", 200, 10, 30, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dir / "made.tif";
    ASSERT_EQ(run(c.command + " '" + file + "'"), 0);
    std::string bytes = readFile(file);
    std::string error;
    std::optional<ImageData> read =
        imageFromTIFFData(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &error);
    ASSERT_TRUE(read) << error;
    ASSERT_EQ(read->rgba.size(), 3u * 2 * 4);
    for (size_t i = 0; i < read->rgba.size(); i += 4) {
      EXPECT_NEAR(read->rgba[i], c.red, 1);
      EXPECT_NEAR(read->rgba[i + 1], c.green, 1);
      EXPECT_NEAR(read->rgba[i + 2], c.blue, 1);
      EXPECT_EQ(read->rgba[i + 3], c.alpha);
    }
  }
}

// A little-endian TIFF header and one directory of LONG entries (tag, value), nothing else.
Bytes tiffWithTags(std::vector<std::pair<uint16_t, uint32_t>> tags) {
  Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](uint16_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  auto put32 = [&](uint32_t v) {
    out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  };
  put16(static_cast<uint16_t>(tags.size()));
  for (auto [tag, value] : tags) {
    put16(tag);
    put16(4);  // LONG
    put32(1);
    put32(value);
  }
  put32(0);
  return out;
}

TEST(Tiff, DamagedDataIsRefusedQuietly) {
  const Bytes written = *TIFFRepresentation(pattern(64, 64));
  const Bytes png = *pngDataFromImage(pattern(2, 2));
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"nothing", {}},
      {"header only", {'I', 'I', 42, 0}},
      {"directory past the end", {'M', 'M', 0, 42, 0x7f, 0, 0, 0}},
      {"cut in half", Bytes(written.begin(), written.begin() + written.size() / 2)},
      {"a PNG", png},
      {"no pixels", tiffWithTags({{256, 0}, {257, 5}, {258, 8}, {273, 8}, {279, 0}})},
      {"wider than 16384", tiffWithTags({{256, 16385}, {257, 1}, {258, 8}, {273, 8}, {279, 4}})},
      {"more than 64 megapixels",
       tiffWithTags({{256, 16384}, {257, 16384}, {258, 8}, {273, 8}, {279, 4}})},
      {"strips that are not there",
       tiffWithTags({{256, 100}, {257, 100}, {258, 8}, {262, 1}, {273, 999999}, {279, 10000}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    testing::internal::CaptureStderr();
    std::optional<ImageData> image = imageFromTIFFData(c.bytes.data(), c.bytes.size(), &error);
    std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(image);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(stderrText, "");
  }
}

TEST(Tiff, PicturesThatCannotBeWrittenAreRefused) {
  struct Case {
    const char* name;
    ImageData image;
  };
  const Case cases[] = {
      {"empty", {}},
      {"no height", {4, 0, {}}},
      {"too few bytes", {2, 2, Bytes(15, 0)}},
      {"wider than 16384", {16385, 1, Bytes(16385 * 4, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(TIFFRepresentation(c.image, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(Tiff, ImageWithDataReadsTiffPngAndRefusesTheRest) {
  const ImageData image = pattern(3, 3, false);
  const Bytes tiff = *TIFFRepresentation(image);
  const Bytes png = *pngDataFromImage(image);
  const Bytes text = {'h', 'e', 'l', 'l', 'o'};
  struct Case {
    const char* name;
    const Bytes& bytes;
    bool decodes;
  };
  const Case cases[] = {{"TIFF", tiff, true}, {"PNG", png, true}, {"text", text, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ImageData> read = imageWithData(c.bytes.data(), c.bytes.size());
    ASSERT_EQ(read.has_value(), c.decodes);
    if (read) {
      EXPECT_EQ(*read, image);
    }
  }
}

}  // namespace
