/*
 * Shows an error message inside the window, drawn by a composition in which a Text patch renders
 * the message and a Shader patch lays it over a dark red band across the top of the frame.
 * wrapMessage breaks the message to a column count derived from the window's width and the
 * monospaced advance, keeping at most kMostLines lines. showErrorOverlay builds the renderer on
 * first use and keeps it in the controller's errorOverlay. It then sets the renderer's "message"
 * input and raises _showsErrorOverlay. hideErrorOverlay only lowers that flag.
 */
#include "playback/error_overlay.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "controller/runner_controller.h"
#include "controller/runner_setup.h"

namespace {

// A monospaced face makes the width of a line known before it is drawn, so the message can be
// wrapped to the window; its advance is 0.602 em. Without it the Text patch's own face draws
// and the shader narrows what comes out too wide.
constexpr const char* kMonospacedFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
constexpr double kFontSize = 14.0;
// Pixels per column: 0.602 × 14 = 8.428.
constexpr double kAdvance = 0.602 * kFontSize;
constexpr double kMargin = 10.0;  // pixels around the text, as in the shader
// A message longer than this is cut, and its last line ends with a closing mark.
constexpr size_t kMostLines = 24;

// The band fills the top of the picture down to the text's last line; the text keeps its pixel
// size unless the picture is too small for it, then it is narrowed to fit. Colours are
// premultiplied, as the frame is.
constexpr const char* kBandShader = R"(void main() {
  const float margin = 10.0;
  vec2 room = max(resolution - 2.0 * margin, vec2(1.0));
  vec2 size = max(labelSize, vec2(1.0));
  float scale = min(1.0, min(room.x / size.x, room.y / size.y));
  vec2 shown = labelSize * scale;
  float bottom = resolution.y - shown.y - 2.0 * margin;
  if (gl_FragCoord.y < bottom) {
    fragColor = vec4(0.0);
    return;
  }
  vec4 band = vec4(0.55, 0.02, 0.02, 1.0) * 0.9;
  vec2 q = (gl_FragCoord.xy - vec2(margin, bottom + margin)) / max(shown, vec2(1.0));
  vec4 glyphs = vec4(0.0);
  if (all(greaterThanEqual(q, vec2(0.0))) && all(lessThan(q, vec2(1.0))))
    glyphs = texture(label, q);
  fragColor = glyphs + band * (1.0 - glyphs.a);
})";

// Each piece is a lead byte plus the continuation bytes (10xxxxxx) after it, so wrapping counts
// code points rather than bytes. Malformed input still yields pieces of at least one byte.
std::vector<std::string> codePoints(std::string_view text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    out.emplace_back(text.substr(i, n));
    i += n;
  }
  return out;
}

std::string joined(std::vector<std::string>::const_iterator from,
                   std::vector<std::string>::const_iterator to) {
  std::string s;
  for (auto it = from; it != to; ++it) s += *it;
  return s;
}

}  // namespace

// Columns are raised to at least 2 so that a cut last line keeps room for one character and the
// closing mark.
std::string wrapMessage(const std::string& message, size_t columns, size_t maxLines) {
  columns = std::max<size_t>(columns, 2);
  maxLines = std::max<size_t>(maxLines, 1);
  std::vector<std::string> lines;
  bool cut = false;
  size_t start = 0;
  // `<=` lets a trailing newline produce an empty last line, and an empty message produce one
  // empty line.
  while (start <= message.size() && !cut) {
    size_t end = message.find('\n', start);
    if (end == std::string::npos) end = message.size();
    std::vector<std::string> rest =
        codePoints(std::string_view(message).substr(start, end - start));
    // Tabs and carriage returns each become one space, so each takes exactly one column.
    for (std::string& c : rest)
      if (c == "\t" || c == "\r") c = " ";
    start = end + 1;
    // Runs at least once, so an empty source line still gives an empty line. Reaching maxLines
    // with anything left marks the message as cut.
    do {
      if (lines.size() == maxLines) {
        cut = true;
        break;
      }
      if (rest.size() <= columns) {
        lines.push_back(joined(rest.begin(), rest.end()));
        rest.clear();
        break;
      }
      // The last space that still fits (a space right after the last column fits too: it is
      // where the line breaks, and not drawn).
      size_t space = columns;
      while (space > 0 && rest[space] != " ") --space;
      // Example with 5 columns: "ab cdefgh" breaks at the space into "ab". The space is dropped,
      // and "cdefgh" has no space, so it breaks hard into "cdefg" and "h".
      const size_t take = space > 0 ? space : columns;
      lines.push_back(joined(rest.begin(), rest.begin() + static_cast<ptrdiff_t>(take)));
      rest.erase(rest.begin(), rest.begin() + static_cast<ptrdiff_t>(space > 0 ? take + 1 : take));
    } while (!rest.empty());
  }
  if (cut) {
    // lines is never empty here: a cut only happens once lines holds maxLines lines, and maxLines
    // is at least 1.
    std::vector<std::string> last = codePoints(lines.back());
    if (last.size() > columns - 1) last.resize(columns - 1);
    lines.back() = joined(last.begin(), last.end()) + "\xE2\x80\xA6";
  }
  std::string out;
  // Lines are joined with newlines, with none after the last line.
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// An empty fontFile leaves out the font setting, so the Text patch draws with its own face. The
// published "message" input feeds text.string, and the rendered text.image feeds the shader's
// Image input label.
Value errorOverlayComposition(const std::string& fontFile, double fontSize) {
  using D = Value::DictionaryT;
  D textSettings;
  if (!fontFile.empty()) textSettings["font"] = Value::string(fontFile);
  Value text =
      Value::dictionary(D{{"id", Value::string("text")},
                          {"class", Value::string("Text")},
                          {"settings", Value::dictionary(std::move(textSettings))},
                          {"inputs", Value::dictionary(D{{"size", Value::real(fontSize)}})}});
  Value band = Value::dictionary(D{
      {"id", Value::string("band")},
      {"class", Value::string("Shader")},
      {"settings",
       Value::dictionary(D{{"source", Value::string(kBandShader)},
                           {"inputs", Value::dictionary(D{{"label", Value::string("Image")}})}})}});
  auto link = [](const char* from, const char* to) {
    return Value::dictionary(D{{"from", Value::string(from)}, {"to", Value::string(to)}});
  };
  Value message = Value::dictionary(D{{"key", Value::string("message")},
                                      {"type", Value::string("String")},
                                      {"default", Value::string("")}});
  return Value::dictionary(D{{"inputs", Value::array({message})},
                             {"patches", Value::array({text, band})},
                             {"connections", Value::array({link("message", "text.string"),
                                                           link("text.image", "band.label")})}});
}

namespace {

// Falls back to the Text patch's face when the font file is absent. Serialising, loading through
// QCComposition or making the renderer can each fail; the error is logged and null is returned.
id makeErrorOverlay(RunnerController* self) {
  const bool monospaced = NSFileManager::defaultManager()->fileExistsAtPath(kMonospacedFont);
  std::string error;
  std::optional<Bytes> bytes =
      dataFromPropertyList(errorOverlayComposition(monospaced ? kMonospacedFont : "", kFontSize),
                           PropertyListFormat::Binary, &error);
  try {
    if (!bytes) throw NSException(NSInternalInconsistencyException, error);
    id composition = compositionWithDataFn(objc_classAsObject(objc_getClass("QCComposition")),
                                           ZZ_SEL("compositionWithData:"), NSData(*bytes));
    id overlay = newRendererFor(self, composition, nullptr);
    objc_release(composition);  // the renderer holds it
    return overlay;
  } catch (const std::exception& e) {
    NSLog("The error overlay cannot be made: %s", e.what());
  }
  return nullptr;
}

}  // namespace

bool showErrorOverlay(RunnerController* self, const std::string& message) {
  // When making the overlay fails, errorOverlay stays null, so every later call tries to make it
  // again.
  if (self->errorOverlay == nullptr) self->errorOverlay = makeErrorOverlay(self);
  id overlay = self->errorOverlay;
  if (overlay == nullptr) return false;
  // 640×480 is used when there is no window; otherwise the window's frame gives the size.
  NSSize content{640, 480};
  if (self->appWindow) self->appWindow->frame(&content);
  // For a width of 640: (640 − 20) / 8.428 ≈ 73.6, so 73 columns.
  const auto columns = static_cast<size_t>(std::max(1.0, (content.width - 2 * kMargin) / kAdvance));
  const Value text = Value::string(wrapMessage(message, columns, kMostLines));
  objc_send<BOOL, const Value&, const std::string&>(overlay, ZZ_SEL("setValue:forInputKey:"), text,
                                                    "message");
  self->_showsErrorOverlay = true;
  return true;
}

// The renderer is kept, so a later showErrorOverlay only sets the new message.
void hideErrorOverlay(RunnerController* self) { self->_showsErrorOverlay = false; }
