/*
 * Renders one frame of a composition or a bundle offscreen and writes it as a PNG. The composition
 * comes either from a bundle's package or from a composition file. It is decoded into a model
 * whose inputs check each --set, then serialised to binary for the engine renderer in an offscreen
 * GL context. Renderer and composition are released by hand, both when a shader fails to compile
 * and after the frame is read. The pixels are then made straight-coloured and encoded.
 */
#include "preview.h"

#include <cmath>
#include <cstdlib>

#include "composition/engine_composition.h"
#include "composition/renderer.h"
#include "composition_file.h"
#include "file_io.h"
#include "pack_failure.h"
#include "package_file.h"
#include "platform/opengl.h"
#include "set_value.h"

namespace {

struct Size {
  int width, height;
};

Size parseSize(const std::string& text) {
  int w = 0, h = 0;
  char x = 0, extra = 0;
  // All three fields must be filled and nothing more: "640x480" gives w=640, x='x', h=480, while
  // "640x480px" also fills extra and "640" fills only one, so both are refused.
  if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X') ||
      w < 1 || h < 1 || w > 16384 || h > 16384)
    throw PackFailure("--size wants WIDTHxHEIGHT between 1 and 16384, not \"" + text + "\"");
  return {w, h};
}

double parseTime(const std::string& text) {
  char* end = nullptr;
  double t = std::strtod(text.c_str(), &end);
  // end must reach the terminator, so "1.5s" is refused; strtod accepts "inf" and "nan", which
  // isfinite turns away, and the empty check catches "".
  if (text.empty() || *end != '\0' || !std::isfinite(t) || t < 0)
    throw PackFailure("--time wants seconds (0 or more), not \"" + text + "\"");
  return t;
}

// "0.2,0.4,1,1" for a Color input: the packager's value syntax has no arrays.
Value inputValue(const KeyValue& entry, const CompositionModel& model) {
  // Only a key among the model's inputs is accepted; an input that is not a Color takes the parsed
  // value unchanged.
  for (const PortSpec& port : model.inputs) {
    if (port.key != entry.key) continue;
    if (port.type == PortType::Color && entry.value.isString()) {
      Value::ArrayT parts;
      std::string text = entry.value.stringValue();
      size_t start = 0;
      while (start <= text.size()) {
        size_t comma = text.find(',', start);
        // With no comma left, npos as the length takes the rest: "0.2,0.4,1" gives three reals,
        // while an empty part, as in "1,,1" or a trailing comma, is refused.
        std::string part = text.substr(start, comma == std::string::npos ? comma : comma - start);
        char* end = nullptr;
        double d = std::strtod(part.c_str(), &end);
        if (part.empty() || *end != '\0')
          throw PackFailure("--set " + entry.key + " wants a colour as R,G,B[,A]");
        parts.push_back(Value::real(d));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      if (parts.size() != 3 && parts.size() != 4)
        throw PackFailure("--set " + entry.key + " wants a colour as R,G,B[,A]");
      return Value::array(std::move(parts));
    }
    return entry.value;
  }
  throw PackFailure("--set " + entry.key + ": the composition has no such input");
}

}  // namespace

int preview(const CommandLine& line) {
  const std::string& source = line.operands[0];
  if (!line.has("-o") || !line.has("--time") || !line.has("--size"))
    throw PackFailure("preview needs --time T, --size WxH and -o FRAME.png");
  Size size = parseSize(line.value("--size"));
  double time = parseTime(line.value("--time"));

  // A bundle previews its package, with its Resources folder for images; a composition file
  // its own folder.
  bool isDir = false;
  Value plist;
  std::string resourceLocation;
  // A directory is taken as a bundle; its package path then also serves as the resource location.
  if (NSFileManager::defaultManager()->fileExistsAtPath(source, &isDir) && isDir) {
    std::string package = packagePathFor(source);
    plist = compositionFromPackage(readInputFile(package), package);
    resourceLocation = package;
  } else {
    CompositionFile file = readCompositionFile(source);
    if (!file.problems.empty()) throw PackFailure(problemLine(source, file.problems.front()));
    plist = file.plist;
    resourceLocation = source;
  }
  CompositionModel model;
  std::vector<FormatProblem> problems = decodeComposition(plist, model);
  if (!problems.empty()) throw PackFailure(problemLine(source, problems.front()));

  std::string error;
  std::unique_ptr<OffscreenGLContext> context =
      OffscreenGLContext::create(size.width, size.height, &error);
  if (!context) throw PackFailure("cannot render offscreen: " + error);
  // The engine takes the composition as data, so the plist that was already decoded is serialised
  // again, this time in binary form.
  auto bytes = dataFromPropertyList(plist, PropertyListFormat::Binary, &error);
  if (!bytes) throw PackFailure(source + ": " + error);
  EngineComposition* composition = newCompositionFromData(NSData(*bytes));
  EngineRenderer* renderer = newRenderer(context->context(), composition);
  if (renderer == nullptr) throw PackFailure("the renderer could not be created");

  // A shader that does not compile would leave the picture empty: no picture then.
  std::vector<FormatProblem> compileProblems = renderer->compileProblems();
  if (!compileProblems.empty()) {
    objc_release(renderer);
    objc_release(composition);
    throw PackFailure(problemLine(source, compileProblems.front()));
  }
  MutableDictionary options;
  options.setObject(Value::string("file://" + resourceLocation), "compositionURL");
  // The resource location is stored on the root patch only after the compile check has passed, and
  // before any input is set or a frame rendered.
  renderer->rootPatch->userInfo.setObject(options.copy(), ".options");
  for (const std::string& argument : line.values("--set")) {
    KeyValue entry = keyValueFromArgument("--set", argument);
    objc_send<BOOL, const Value&, const std::string&>(renderer, ZZ_SEL("setValue:forInputKey:"),
                                                      inputValue(entry, model), entry.key);
  }
  // The pointer rests in the middle of the picture, and no event arrives.
  MutableDictionary arguments;
  arguments.setObject(Value::point({0.5, 0.5}), "QCRuntimeMouseLocationKey");
  renderer->render(time, &arguments);
  ImageData frame = context->readPixels();
  objc_release(renderer);
  objc_release(composition);

  // The framebuffer holds premultiplied colour; PNG holds straight colour.
  std::optional<Bytes> png = pngDataFromImage(unpremultipliedImage(frame));
  if (!png) throw PackFailure("the frame could not be encoded as PNG");
  writeOutputFile(line.value("-o"), *png);
  return 0;
}
