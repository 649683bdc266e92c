// Text: a string drawn into an image with FreeType, for the drawing patches to place. Glyph
// rasterisation happens only when the string or the size changes; a colour change recolours
// the coverage kept from the last rasterisation; an unchanged frame hands out the same image
// value, so texture caches keyed by image identity keep their texture.
#include "composition/patch.h"
#include "composition/patch_values.h"
#include "composition/text_rasterizer.h"
#include "platform/appkit_controls.h"

namespace {

constexpr double kDefaultSize = 32;
constexpr ColorRGBA kWhite{1, 1, 1, 1};

enum Input { StringIn, SizeIn, ColorIn };

class TextPatch : public Patch {
 public:
  TextPatch(std::string id, std::string font, TextAlignment alignment)
      : Patch(std::move(id)), font_(std::move(font)), alignment_(alignment) {
    addInput("string", PortType::String, Value::string(""));
    addInput("size", PortType::Number, Value::real(kDefaultSize));
    addInput("color", PortType::Color, Value::color(kWhite));
    addOutput("image", PortType::Image);
  }

  bool execute(ExecutionContext& ctx) override {
    if (!fontTried_) {
      fontTried_ = true;
      // Without a font setting, the face all text is set in (which says itself when there is
      // none); a relative path names a resource of the composition.
      std::string path = font_.empty() ? textFontFile()
                         : font_.front() == '/' || ctx.resourceFolder == nullptr
                             ? font_
                             : stringByAppendingPathComponent(*ctx.resourceFolder, font_);
      std::string error;
      if (!path.empty() && !rasterizer_.loadFontFile(path, &error)) logOnce(error);
    }
    if (!rasterizer_.hasFont()) {
      outputs[0] = Value();
      return false;
    }
    const Value& text = inputs[StringIn];
    const double size = readNumber(inputs[SizeIn], kDefaultSize);
    const ColorRGBA color = readColor(inputs[ColorIn], kWhite);
    const bool sameText = text.type() == text_.type() &&
                          (text.stringPtr() == text_.stringPtr() || text.isEqual(text_));
    const bool rasterize = !rasterized_ || !sameText || size != size_;
    if (rasterize) {
      const std::string* s = text.stringPtr();
      coverage_ =
          rasterizer_.rasterize(s ? std::string_view(*s) : std::string_view(), size, alignment_);
      rasterized_ = true;
      text_ = text;
      size_ = size;
    }
    if (rasterize || color != color_) {
      color_ = color;
      outputs[0] = coverage_.width > 0 ? Value::image(colorizeText(coverage_, color)) : Value();
    }
    return true;
  }

 private:
  std::string font_;
  TextAlignment alignment_;
  TextRasterizer rasterizer_;
  bool fontTried_ = false;
  // What the current image was made from.
  bool rasterized_ = false;
  Value text_;
  double size_ = 0;
  ColorRGBA color_;
  TextCoverage coverage_;
};

std::unique_ptr<Patch> makeText(const PatchSpec& spec) {
  Value font = spec.settings.objectForKey("font");
  Value align = spec.settings.objectForKey("align");
  bool ok = true;
  if (!font.isNull() && (!font.isString() || font.stringPtr()->empty())) {
    spec.fail("settings.font", "not the path of a font file");
    ok = false;
  }
  TextAlignment alignment = TextAlignment::Left;
  if (!align.isNull() && !textAlignmentFromName(align.stringValue(), &alignment)) {
    spec.fail("settings.align", "not \"left\", \"center\" or \"right\"");
    ok = false;
  }
  if (!ok) return nullptr;
  return std::make_unique<TextPatch>(spec.id, font.isNull() ? std::string() : *font.stringPtr(),
                                     alignment);
}

const PatchClassRegistration registration("Text", &makeText);

}  // namespace
