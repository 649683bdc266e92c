// The parameter editor drawn with Dear ImGui 1.86 and its OpenGL 3 renderer backend. Input comes
// from the NSEvents the editor view receives, not from a platform backend of ImGui's: the
// window system has already turned the display's events into the platform's, and the editor
// must not know which window system that was.
#include "composition/parameter_view/parameter_painter.h"

#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_opengl3_loader.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "platform/appkit_controls.h"

// Not in the backend's loader, which carries only what the backend itself needs.
#ifndef GL_TEXTURE_WRAP_S
#define GL_TEXTURE_WRAP_S 0x2802
// Wrap parameters set on the thumbnail textures in thumbnailFor, which the backend's loader header
// does not define.
#define GL_TEXTURE_WRAP_T 0x2803
#endif
#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif

namespace {

// Point size given to AddFontFromFileTTF in setUpGL; it is used only when textFontFile names a
// face.
constexpr float kFontSize = 14.0f;
// Longest side passed to thumbnailImage for the texture behind an image row; the drawn box is
// ParameterLayout::kThumbnailSide and the texture is scaled to fit it.
constexpr int kThumbnailPixels = 128;

// Modifier flags as the platform numbers them (EventData::modifierFlags).
constexpr uint64_t kShift = 1ull << 17, kControl = 1ull << 18, kOption = 1ull << 19,
                   kCommand = 1ull << 20;

// The keys ImGui needs to know, by the platform's key codes (which index io.KeysDown).
struct KeyRow {
  // The ImGui key slot, which is the index into io.KeyMap.
  ImGuiKey key;
  // Stored into io.KeyMap by the constructor, so handleEvent writes io.KeysDown at this same
  // index.
  uint16_t keyCode;
  bool shortcutLetter;  // only a key with Control or Command held (text arrives as characters)
};
// Read twice: the constructor copies every row into io.KeyMap, and keyRow searches it on each key
// event; a key not listed reaches ImGui only as typed text.
constexpr KeyRow kKeys[] = {
    {ImGuiKey_Tab, 48, false},
    {ImGuiKey_LeftArrow, 123, false},
    {ImGuiKey_RightArrow, 124, false},
    {ImGuiKey_UpArrow, 126, false},
    {ImGuiKey_DownArrow, 125, false},
    {ImGuiKey_PageUp, 116, false},
    {ImGuiKey_PageDown, 121, false},
    {ImGuiKey_Home, 115, false},
    {ImGuiKey_End, 119, false},
    {ImGuiKey_Insert, 114, false},
    {ImGuiKey_Delete, 117, false},
    {ImGuiKey_Backspace, 51, false},
    {ImGuiKey_Space, 49, false},
    {ImGuiKey_Enter, 36, false},
    {ImGuiKey_Escape, 53, false},
    {ImGuiKey_KeyPadEnter, 76, false},
    {ImGuiKey_A, 0, true},
    {ImGuiKey_C, 8, true},
    {ImGuiKey_V, 9, true},
    {ImGuiKey_X, 7, true},
    {ImGuiKey_Y, 16, true},
    {ImGuiKey_Z, 6, true},
};

// Linear search that returns the first row with a matching key code, or nullptr.
const KeyRow* keyRow(uint16_t keyCode) {
  for (const KeyRow& row : kKeys)
    if (row.keyCode == keyCode) return &row;
  return nullptr;
}

// The characters of a key-down that are text: not control characters, not the platform's
// private-use characters for arrows and function keys.
std::string typedText(const std::string& characters) {
  // Collects the accepted characters byte for byte, so multi-byte text is passed on unchanged.
  std::string out;
  for (size_t i = 0; i < characters.size();) {
    const unsigned char lead = static_cast<unsigned char>(characters[i]);
    // Sequence length from the UTF-8 lead byte: one byte below 0x80, two below 0xE0, three below
    // 0xF0, otherwise four; a lead of 0xEF gives 3.
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A sequence cut short at the end of the string is shortened to the bytes left, so the loop
    // never reads past the end.
    length = std::min(length, characters.size() - i);
    // Only three-byte sequences are decoded, because the private-use range tested below lies
    // there; for other lengths c stays the lead byte, which is at least 0x80 for any multi-byte
    // lead and so never counts as a control character.
    char32_t c = lead;
    if (length == 3)
      c = ((lead & 0x0F) << 12) | ((characters[i + 1] & 0x3F) << 6) | (characters[i + 2] & 0x3F);
    const bool control = c < 0x20 || c == 0x7F;
    const bool privateUse = length == 3 && c >= 0xF700 && c <= 0xF8FF;
    if (!control && !privateUse) out.append(characters, i, length);
    i += length;
  }
  return out;
}

// Index into io.MouseDown: 0 for left events, 1 for right, and for every other event the event's
// buttonNumber clamped to 2..4, so a high button number shares slot 4 and never indexes past
// ImGui's five buttons.
int mouseButton(const EventData& event) {
  switch (event.type) {
    case NSEventTypeLeftMouseDown:
    case NSEventTypeLeftMouseUp:
      return 0;
    case NSEventTypeRightMouseDown:
    case NSEventTypeRightMouseUp:
      return 1;
    default:
      return std::clamp(event.buttonNumber, 2, 4);
  }
}

// Makes the editor's own ImGui context current for a scope and puts back whatever was current
// before, null included, so several editors never write into each other's input or style.
class ImGuiContextScope {
 public:
  explicit ImGuiContextScope(ImGuiContext* context) : previous_(ImGui::GetCurrentContext()) {
    ImGui::SetCurrentContext(context);
  }
  ~ImGuiContextScope() { ImGui::SetCurrentContext(previous_); }
  ImGuiContextScope(const ImGuiContextScope&) = delete;
  ImGuiContextScope& operator=(const ImGuiContextScope&) = delete;

 private:
  // The context current when the scope opened, restored by the destructor.
  ImGuiContext* previous_;
};

// Narrows each double component to float, keeping the order red, green, blue, alpha.
ImVec4 imColor(ColorRGBA c) {
  return ImVec4(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                static_cast<float>(c.alpha));
}

// Behind the rows: light grey and opaque for the utility look; dark and see-through for a
// heads-up panel (the heads-up panel draws no background of its own).
constexpr ColorRGBA kUtilityBackground{0.925, 0.925, 0.925, 1.0};
// Given unpremultiplied; drawFrame multiplies the colour by alpha before clearing.
constexpr ColorRGBA kHeadsUpBackground{0.11, 0.11, 0.12, 0.86};

}  // namespace

bool parameterPainterHasGL() {
  // The loader answers OK only with a GL 3 context current; its remembered version survives
  // a later call without one, so the version string is asked for as well.
  return imgl3wInit() == 0 && glGetString(GL_VERSION) != nullptr;
}

// The previous context is saved and restored explicitly because CreateContext leaves the new
// context current when no context was current before.
ParameterPainter::ParameterPainter() {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  imgui_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(imgui_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing of the editor's is kept on disk
  io.LogFilename = nullptr;
  io.BackendPlatformName = "zidazuvad-parameter-view";
  // After this, io.KeysDown is indexed by platform key codes rather than by ImGuiKey values.
  for (const KeyRow& row : kKeys) io.KeyMap[row.key] = row.keyCode;
  ImGui::SetCurrentContext(previous);
}

// The GL objects are released only when glContext_ can be made current; otherwise only the ImGui
// context is destroyed.
ParameterPainter::~ParameterPainter() {
  if (glReady_) {
    CurrentContextScope scope(glContext_);
    if (scope.ok()) releaseGL();
  }
  ImGui::DestroyContext(imgui_);
}

// Modifier state is refreshed on every event, so an event that falls to the default case, such as
// a change of modifiers alone, still updates KeyShift, KeyCtrl, KeyAlt and KeySuper.
void ParameterPainter::handleEvent(const EventData& event, NSPoint point) {
  ImGuiContextScope scope(imgui_);
  ImGuiIO& io = ImGui::GetIO();
  io.KeyShift = (event.modifierFlags & kShift) != 0;
  io.KeyCtrl = (event.modifierFlags & kControl) != 0;
  io.KeyAlt = (event.modifierFlags & kOption) != 0;
  io.KeySuper = (event.modifierFlags & kCommand) != 0;
  const ImVec2 position(static_cast<float>(point.x), static_cast<float>(point.y));
  switch (event.type) {
    case NSEventTypeMouseMoved:
    case NSEventTypeLeftMouseDragged:
    case NSEventTypeRightMouseDragged:
    case NSEventTypeOtherMouseDragged:
      io.MousePos = position;
      break;
    case NSEventTypeLeftMouseDown:
    case NSEventTypeRightMouseDown:
    case NSEventTypeOtherMouseDown:
      io.MousePos = position;
      // pressWaiting_ tells the view to draw a frame before a quick release clears this button
      // again.
      io.MouseDown[mouseButton(event)] = true;
      pressWaiting_ = true;
      break;
    case NSEventTypeLeftMouseUp:
    case NSEventTypeRightMouseUp:
    case NSEventTypeOtherMouseUp:
      io.MousePos = position;
      io.MouseDown[mouseButton(event)] = false;
      break;
    case NSEventTypeScrollWheel:
      io.MousePos = position;
      // Wheel deltas add up until the next NewFrame consumes them.
      io.MouseWheel += static_cast<float>(event.deltaY);
      io.MouseWheelH -= static_cast<float>(event.deltaX);  // the platform's is positive leftwards
      break;
    case NSEventTypeKeyDown:
    case NSEventTypeKeyUp: {
      const bool down = event.type == NSEventTypeKeyDown;
      // A shortcut letter reaches KeysDown only while Control or Command is held, but its release
      // always does; for Command-C, KeysDown[8] goes true, while a plain c press skips KeysDown
      // and arrives as the text "c".
      const bool shortcut = (event.modifierFlags & (kControl | kCommand)) != 0;
      if (const KeyRow* row = keyRow(event.keyCode);
          row && (!row->shortcutLetter || shortcut || !down)) {
        io.KeysDown[row->keyCode] = down;
        if (down) pressWaiting_ = true;
      }
      // Text is added only without Control or Command, so Command-V pastes through the key and
      // does not also type a v.
      if (down && !shortcut) {
        const std::string text = typedText(event.characters);
        if (!text.empty()) {
          io.AddInputCharactersUTF8(text.c_str());
          pressWaiting_ = true;
        }
      }
      break;
    }
    default:
      break;
  }
}

// Runs inside drawFrame with the editor's ImGui context and the GL context both current. On
// failure glReady_ stays false, so the next frame tries again.
bool ParameterPainter::setUpGL(CGLContextObj context) {
  if (!parameterPainterHasGL()) return false;
  ImGuiIO& io = ImGui::GetIO();
  // The face the engine's Text patch sets text in; ImGui's built-in bitmap font without it.
  if (const std::string font = textFontFile(); !font.empty())
    io.Fonts->AddFontFromFileTTF(font.c_str(), kFontSize);
  // GLSL version string for a 3.3 core profile.
  if (!ImGui_ImplOpenGL3_Init("#version 330 core")) return false;
  // Remembered so drawFrame can refuse every other context.
  glContext_ = context;
  glReady_ = true;
  return true;
}

// The caller must have glContext_ current. Cached textures are deleted before the backend shuts
// down, and a second call finds nothing left to free.
void ParameterPainter::releaseGL() {
  ImGuiContextScope scope(imgui_);
  for (auto& [key, thumbnail] : thumbnails_)
    if (thumbnail.texture != 0) glDeleteTextures(1, &thumbnail.texture);
  thumbnails_.clear();
  if (glReady_) ImGui_ImplOpenGL3_Shutdown();
  glReady_ = false;
}

void ParameterPainter::applyLook(bool headsUp) {
  // look_ starts at -1, which matches neither look, so the first call always styles; after that
  // the style is rebuilt only when the look flips.
  if (look_ == static_cast<int>(headsUp)) return;
  look_ = static_cast<int>(headsUp);
  ImGuiStyle& style = ImGui::GetStyle();
  // Resetting to defaults first keeps settings from the other look from surviving the switch.
  style = ImGuiStyle();
  if (headsUp) {
    ImGui::StyleColorsDark(&style);
    style.Colors[ImGuiCol_FrameBg] = ImVec4(1, 1, 1, 0.10f);
    style.Colors[ImGuiCol_FrameBgHovered] = ImVec4(1, 1, 1, 0.18f);
    style.Colors[ImGuiCol_FrameBgActive] = ImVec4(1, 1, 1, 0.26f);
    style.Colors[ImGuiCol_PopupBg] = ImVec4(0.13f, 0.13f, 0.14f, 0.96f);
  } else {
    ImGui::StyleColorsLight(&style);
    style.Colors[ImGuiCol_FrameBg] = ImVec4(1, 1, 1, 1);
    style.FrameBorderSize = 1;
  }
  // Window padding equal to the layout margin keeps ImGui's placement in step with the model's row
  // geometry, which drops use too.
  style.WindowPadding = ImVec2(ParameterLayout::kMargin, ParameterLayout::kMargin);
  style.WindowBorderSize = 0;
  style.FrameRounding = 3;
  style.GrabRounding = 3;
  style.PopupRounding = 3;
  style.ScrollbarSize = 10;
}

bool ParameterPainter::drawFrame(ParameterEditorModel& model, bool headsUp, NSSize size,
                                 int framebufferWidth, int framebufferHeight,
                                 CGLContextObj context) {
  // An empty view or framebuffer returns false before anything is touched; it also keeps the scale
  // division below off zero.
  if (size.width <= 0 || size.height <= 0 || framebufferWidth <= 0 || framebufferHeight <= 0)
    return false;
  ImGuiContextScope scope(imgui_);
  // The first successful frame sets up the backend in `context`.
  if (!glReady_ && !setUpGL(context)) return false;
  // The backend's objects belong to the first frame's context, so any other context is refused.
  if (context != glContext_) return false;
  applyLook(headsUp);

  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(static_cast<float>(size.width), static_cast<float>(size.height));
  // Pixels per point on each axis: 800 framebuffer pixels over a 400-point width gives 2.
  io.DisplayFramebufferScale = ImVec2(static_cast<float>(framebufferWidth / size.width),
                                      static_cast<float>(framebufferHeight / size.height));
  const double now = monotonicSeconds();
  // The first frame assumes 1/30 s; later gaps are clamped to between 0.1 ms and 0.25 s, so a long
  // pause while hidden does not jump animations and two equal timestamps do not give the zero
  // delta ImGui rejects after its first frame.
  io.DeltaTime = lastFrameTime_ > 0
                     ? static_cast<float>(std::clamp(now - lastFrameTime_, 1e-4, 0.25))
                     : 1.0f / 30;
  lastFrameTime_ = now;

  ImGui_ImplOpenGL3_NewFrame();
  ImGui::NewFrame();
  // A single fixed window covering the whole display; it draws no background because the clear
  // below paints one.
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::Begin("##parameters", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus);
  drawRows(model);
  // Read before End, while the window is still current; drops add it to the pointer depth.
  scrollY_ = ImGui::GetScrollY();
  ImGui::End();
  ImGui::Render();

  // The framebuffer holds premultiplied colour, as a compositing desktop reads it.
  const ColorRGBA bg = headsUp ? kHeadsUpBackground : kUtilityBackground;
  glViewport(0, 0, framebufferWidth, framebufferHeight);
  // glClear honours the scissor test, so it is turned off to clear the whole framebuffer.
  glDisable(GL_SCISSOR_TEST);
  // Premultiplied clear: the heads-up red 0.11 at alpha 0.86 is written as about 0.095.
  glClearColor(static_cast<float>(bg.red * bg.alpha), static_cast<float>(bg.green * bg.alpha),
               static_cast<float>(bg.blue * bg.alpha), static_cast<float>(bg.alpha));
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  // Cleared only after rendering, since this frame has now shown the press.
  pressWaiting_ = false;
  return true;
}

void ParameterPainter::drawRows(ParameterEditorModel& model) {
  if (model.rows().empty()) {
    ImGui::TextDisabled("No inputs to edit");
    return;
  }
  // An edit tells the delegate, which may rebuild the rows: the count is read afresh each time.
  for (size_t i = 0; i < model.rows().size(); ++i) drawRow(model, i);
  // A zero-height dummy at the content height minus the margin stretches the window's content, and
  // the window padding supplies the last margin, so ImGui's scroll range equals the model's
  // content height.
  ImGui::SetCursorPos(
      ImVec2(0, static_cast<float>(model.contentHeight() - ParameterLayout::kMargin)));
  ImGui::Dummy(ImVec2(1, 0));
}

void ParameterPainter::drawRow(ParameterEditorModel& model, size_t index) {
  const ParameterRow row = model.rows()[index];  // a copy: an edit may rebuild the rows
  // Read once per frame; a setter below does not change what this frame shows.
  const Value value = model.value(index);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float frameHeight = ImGui::GetFrameHeight();
  // Centres one frame height in the row: with a row height of 28 and a frame height of 20, the
  // widget starts 4 below rowTop.
  const float lineTop = static_cast<float>(model.rowTop(index)) +
                        (static_cast<float>(ParameterLayout::kRowHeight) - frameHeight) / 2;
  // Every row names its widgets alike ("##value", "##menu" and so on); the row index keeps their
  // IDs apart.
  ImGui::PushID(static_cast<int>(index));

  // The label is the row's text field: its string and its colour.
  ImGui::SetCursorPos(
      ImVec2(static_cast<float>(ParameterLayout::kMargin), lineTop + style.FramePadding.y));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Clipping to the label width keeps a long label from running under the widget.
  ImGui::PushClipRect(
      at, ImVec2(at.x + static_cast<float>(ParameterLayout::kLabelWidth), at.y + frameHeight),
      true);
  ImGui::TextColored(imColor(row.label->textColor()), "%s", row.label->stringValue().c_str());
  ImGui::PopClipRect();

  const float x = static_cast<float>(ParameterLayout::widgetX());
  // From the widget column to the content region's right edge, but never below 40.
  const float width = std::max(40.0f, ImGui::GetWindowContentRegionMax().x - x);
  ImGui::SetCursorPos(ImVec2(x, lineTop));
  ImGui::SetNextItemWidth(width);
  switch (row.kind) {
    case ParameterKind::Boolean: {
      bool on = value.boolValue();
      if (ImGui::Checkbox("##value", &on)) model.setBoolean(index, on);
      break;
    }
    case ParameterKind::Index: {
      // The model's clamped value is used directly as the subscript into menuItems.
      const int64_t current = model.clampedIndex(index, value.longLongValue());
      if (!row.menuItems.empty()) {
        if (ImGui::BeginCombo("##menu", row.menuItems[static_cast<size_t>(current)].c_str())) {
          for (size_t m = 0; m < row.menuItems.size(); ++m) {
            ImGui::PushID(static_cast<int>(m));
            const bool selected = static_cast<int64_t>(m) == current;
            if (ImGui::Selectable(row.menuItems[m].c_str(), selected))
              model.setIndex(index, static_cast<int64_t>(m));
            // Brings the selected entry into view when the combo opens.
            if (selected) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
          }
          ImGui::EndCombo();
        }
      } else {
        ImS64 stepped = current;
        const ImS64 step = 1;
        // Step and fast step are both 1, which shows the minus and plus buttons; a typed value
        // applies only on Enter, while a button applies at once.
        if (ImGui::InputScalar("##stepper", ImGuiDataType_S64, &stepped, &step, &step, "%lld",
                               ImGuiInputTextFlags_EnterReturnsTrue))
          model.setIndex(index, stepped);
      }
      break;
    }
    case ParameterKind::Number: {
      const double current = value.doubleValue();
      // A slider needs both bounds and minimum below maximum; equal bounds or a missing bound fall
      // back to a drag.
      const bool ranged = row.minimum && row.maximum && *row.minimum < *row.maximum;
      // The typed field takes 40% of the width, capped at 64: 64 for a width of 300, 40 for a
      // width of 100.
      const float typedWidth = std::min(64.0f, width * 0.4f);
      ImGui::SetNextItemWidth(width - typedWidth - style.ItemInnerSpacing.x);
      double slid = current;
      if (ranged) {
        if (ImGui::SliderScalar("##slider", ImGuiDataType_Double, &slid, &*row.minimum,
                                &*row.maximum, "%.3g"))
          model.setNumber(index, slid);
      } else {
        // Drag speed is 1% of the current magnitude, at least 0.01: at 250 each pixel moves the
        // value by 2.5.
        const float speed = static_cast<float>(std::max(0.01, std::fabs(current) * 0.01));
        if (ImGui::DragScalar("##drag", ImGuiDataType_Double, &slid, speed, nullptr, nullptr,
                              "%.3g"))
          model.setNumber(index, slid);
      }
      ImGui::SameLine(0, style.ItemInnerSpacing.x);
      ImGui::SetNextItemWidth(typedWidth);
      double typed = current;
      // Applies on Enter only and accepts exponent notation, so values like 1e-3 can be typed.
      if (ImGui::InputScalar(
              "##typed", ImGuiDataType_Double, &typed, nullptr, nullptr, "%.6g",
              ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CharsScientific))
        model.setNumber(index, typed);
      break;
    }
    case ParameterKind::String: {
      // A non-string value shows as an empty field; typing into it writes a string.
      std::string text = value.isString() ? value.stringValue() : std::string();
      if (ImGui::InputText("##text", &text)) model.setString(index, text);
      break;
    }
    case ParameterKind::Color: {
      const ColorRGBA c = value.colorValue();
      float rgba[4] = {static_cast<float>(c.red), static_cast<float>(c.green),
                       static_cast<float>(c.blue), static_cast<float>(c.alpha)};
      // Alpha editing follows the shared colour panel's setting; without it, the alpha already
      // stored is written back unchanged.
      const bool alpha = NSColorPanel::sharedColorPanel()->showsAlpha();
      const ImGuiColorEditFlags flags =
          alpha ? ImGuiColorEditFlags_AlphaBar | ImGuiColorEditFlags_AlphaPreviewHalf
                : ImGuiColorEditFlags_NoAlpha;
      if (ImGui::ColorEdit4("##color", rgba, flags))
        model.setColor(index, {rgba[0], rgba[1], rgba[2], alpha ? rgba[3] : c.alpha});
      break;
    }
    case ParameterKind::Image:
      drawImageEditor(model, index, value, width);
      break;
    case ParameterKind::Other: {
      std::string text = value.description();
      // Long descriptions are cut to 77 bytes plus "...", 80 bytes in all.
      if (text.size() > 80) text = text.substr(0, 77) + "...";
      ImGui::AlignTextToFramePadding();
      ImGui::TextDisabled("%s", text.c_str());
      break;
    }
  }
  ImGui::PopID();
}

// Lays out the thumbnail box at the cursor, with the path field, the Use button and a status line
// beside it.
void ParameterPainter::drawImageEditor(ParameterEditorModel& model, size_t index,
                                       const Value& value, float width) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float side = static_cast<float>(ParameterLayout::kThumbnailSide);
  const ImVec2 origin = ImGui::GetCursorPos();
  const ImVec2 box = ImGui::GetCursorScreenPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The box is drawn straight into the draw list, which does not move the cursor, so the fields
  // are placed from origin.
  draw->AddRectFilled(box, ImVec2(box.x + side, box.y + side), ImGui::GetColorU32(ImGuiCol_FrameBg),
                      style.FrameRounding);
  // The thumbnail cache is keyed by the row's key rather than its index.
  const std::string key = model.rows()[index].key;
  const Thumbnail* thumbnail = thumbnailFor(key, value);
  if (thumbnail != nullptr) {
    // Fits the longer side to the box and keeps the aspect: 128 × 64 in a box of 100 becomes 100 ×
    // 50, centred 25 down.
    const float scale = side / static_cast<float>(std::max(thumbnail->width, thumbnail->height));
    const float w = thumbnail->width * scale, h = thumbnail->height * scale;
    const ImVec2 p0(box.x + (side - w) / 2, box.y + (side - h) / 2);
    // The GL texture name travels as ImTextureID, which the OpenGL 3 backend binds as a texture.
    draw->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(thumbnail->texture)), p0,
                   ImVec2(p0.x + w, p0.y + h));
  }
  draw->AddRect(box, ImVec2(box.x + side, box.y + side), ImGui::GetColorU32(ImGuiCol_Border),
                style.FrameRounding);

  const float x = origin.x + side + style.ItemSpacing.x;
  const float fieldWidth = std::max(40.0f, width - side - style.ItemSpacing.x);
  const float buttonWidth = ImGui::CalcTextSize("Use").x + style.FramePadding.x * 2;
  ImGui::SetCursorPos(ImVec2(x, origin.y));
  ImGui::SetNextItemWidth(fieldWidth - buttonWidth - style.ItemInnerSpacing.x);
  // The path is edited in place in the row's imagePath; Enter or Use applies it.
  bool use = ImGui::InputTextWithHint("##path", "Picture file", &model.row(index).imagePath,
                                      ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::SameLine(0, style.ItemInnerSpacing.x);
  // Button comes first so that it is drawn even when Enter already returned true; with `use ||`
  // first, short-circuiting would skip it.
  use = ImGui::Button("Use") || use;
  if (use) model.setImageFromFile(index, model.row(index).imagePath);

  ImGui::SetCursorPos(ImVec2(x, origin.y + ImGui::GetFrameHeight() + style.ItemSpacing.y));
  ImGui::PushTextWrapPos(x + fieldWidth);
  // The index is checked again because setImageFromFile may have rebuilt the rows.
  if (index < model.rows().size() && !model.rows()[index].message.empty()) {
    // A lighter red on the dark heads-up look, a darker one on the light look.
    const ImVec4 red = look_ == 1 ? ImVec4(1.0f, 0.55f, 0.5f, 1) : ImVec4(0.75f, 0.1f, 0.1f, 1);
    ImGui::TextColored(red, "%s", model.rows()[index].message.c_str());
  } else if (const ImageData* image = value.imagePtr()) {
    ImGui::TextDisabled("%d \xC3\x97 %d, or drop a picture here", image->width, image->height);
  } else {
    ImGui::TextDisabled("Drop a picture here");
  }
  ImGui::PopTextWrapPos();
}

// Returns the cached texture for the row's key, creates or refreshes it when the picture changes,
// and drops it when there is no usable picture.
const ParameterPainter::Thumbnail* ParameterPainter::thumbnailFor(const std::string& key,
                                                                  const Value& value) {
  const ImageData* image = value.imagePtr();
  auto it = thumbnails_.find(key);
  // With no picture, or one with a zero or negative side, any cached texture for this key is
  // deleted and nothing is drawn.
  if (image == nullptr || image->width <= 0 || image->height <= 0) {
    if (it != thumbnails_.end()) {
      glDeleteTextures(1, &it->second.texture);
      thumbnails_.erase(it);
    }
    return nullptr;
  }
  // Same picture object: reuse. The cached Value keeps that picture alive, so its address cannot
  // be taken by another picture while cached.
  if (it != thumbnails_.end() && it->second.source.imagePtr() == image) return &it->second;
  const ImageData small = thumbnailImage(*image, kThumbnailPixels);
  if (small.rgba.empty()) return nullptr;
  // The texture name is generated once per key and reused on later uploads.
  Thumbnail& thumbnail = thumbnails_[key];
  thumbnail.source = value;
  if (thumbnail.texture == 0) glGenTextures(1, &thumbnail.texture);
  // The caller's texture binding is saved and restored, so the upload leaves bound state as it
  // found it.
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, thumbnail.texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Row length 0 means the rows are tightly packed at small.width pixels each.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, small.width, small.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               small.rgba.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  thumbnail.width = small.width;
  thumbnail.height = small.height;
  return &thumbnail;
}
