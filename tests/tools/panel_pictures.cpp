// Writes the documentation's pictures of the parameters panel: the parameters example's editor
// in the utility look and in the heads-up look.
//
//   panel_pictures --write-panel-pictures DIR [COMPOSITION]
//
// writes DIR/parameters-panel-utility.png and DIR/parameters-panel-hud.png (the heads-up one
// keeps its translucency in the alpha channel). COMPOSITION defaults to the parameters example.
// Needs no display (SDL's offscreen driver). Exit status 0, or 1 with one line on stderr.
#include <cstdio>
#include <cstring>
#include <string>

#include "../engine/parameter_panel_stage.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || std::strcmp(argv[1], "--write-panel-pictures") != 0) {
    std::fprintf(stderr, "usage: %s --write-panel-pictures DIR [COMPOSITION]\n", argv[0]);
    return 1;
  }
  const std::string folder = argv[2];
  const std::string composition =
      argc == 4 ? argv[3] : std::string(ZZ_SOURCE_DIR) + "/examples/parameters.plist";
  parameter_panel::Stage stage(composition);
  if (!stage.ok()) {
    std::fprintf(stderr, "panel_pictures: %s\n", stage.error().c_str());
    return 1;
  }
  const struct {
    const char* file;
    bool headsUp;
  } looks[] = {{"parameters-panel-utility.png", false}, {"parameters-panel-hud.png", true}};
  for (const auto& look : looks) {
    const std::string path = folder + "/" + look.file;
    std::optional<ImageData> picture = stage.draw(stage.makeEditor(look.headsUp));
    std::optional<Bytes> png = picture ? pngDataFromImage(*picture) : std::nullopt;
    if (!png || !NSData(*png).writeToFile(path)) {
      std::fprintf(stderr, "panel_pictures: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  return 0;
}
