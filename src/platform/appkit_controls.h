// AppKit controls: views that hold other views, text fields, fonts and text measuring.
//
// Contracts (thread; ownership; failure):
//   NSContainerView (runtime class "NSContainerView" under "NSView")
//     NSView as the platform has it, with subviews and autoresizing, which appkit.h's NSView
//     (a frame only) lacks; the views made here derive from it, so any of them can hold others
//     and follow its superview's size, as every view can on the platform
//     -initWithFrame:               id (id, SEL, NSRect); main; NSView's, inherited
//     addSubview(v)                 main; the view retains `v` and keeps it until it goes; a
//                                   null view or the view itself is ignored; `v` and the views
//                                   under it move to this view's window (NSView::moveToWindow)
//     subviews()                    main; in the order they were added
//     setFrame(r) / -setFrame:      main; void (id, SEL, NSRect); when autoresizesSubviews,
//                                   each subview moves and sizes by its autoresizing mask
//                                   (through -setFrame:, so deeper views follow in turn)
//     setAutoresizesSubviews(b)     main; YES when the view is made, as on the platform
//     setAutoresizingMask(m)        main; how this view follows its superview
//   NSTextField (runtime class "NSTextField" under "NSContainerView")
//     -initWithFrame:               id (id, SEL, NSRect); main; editable, selectable, bezeled,
//                                   with a background, natural alignment, the system font
//     string value, editable, selectable, background, border, bezel, alignment, text colour,
//     font                          main; kept on the field for whoever draws it
//   NSFont                          any thread; a name and a size in points
//   textFontFile()                  any thread; the font file text is set in: the bundle's
//                                   own (kBundledFontFile), else the system's DejaVu Sans; ""
//                                   when neither exists, said once in the log
//   sizeWithAttributes(s, attrs)    any thread; -[NSString sizeWithAttributes:]: the size in
//                                   points of `s` set in the attributes' font (the system font
//                                   when none is given); 0 x 0 when no font metrics provider is
//                                   installed
//   NSColorPanel::sharedColorPanel()  main; the process's one colour panel, never null
//     showsAlpha / setShowsAlpha    main; whether colour pickers offer opacity; NO until set
//
// Measuring belongs to the window system's fonts: a backend installs a FontMetricsProvider
// (the fake one measures by a fixed advance per character, the SDL one with FreeType).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/appkit.h"
#include "platform/foundation.h"
#include "platform/objc_runtime.h"

// ---------------------------------------------------------------------------------------------
// Autoresizing

// NSAutoresizingMaskOptions: which of a view's margins and sizes follow its superview's size.
// In the platform's bottom-left coordinates MinY is the bottom margin and MaxY the top one.
enum : uint64_t {
  NSViewNotSizable = 0,
  NSViewMinXMargin = 1,
  NSViewWidthSizable = 2,
  NSViewMaxXMargin = 4,
  NSViewMinYMargin = 8,
  NSViewHeightSizable = 16,
  NSViewMaxYMargin = 32,
};

// Where a subview goes when its superview changes from `oldSize` to `newSize`: the change of
// each axis is shared among the flexible parts of the mask in proportion to their current
// lengths (equally when they are all zero); with no flexible part it stays.
NSRect autoresizedFrame(NSRect frame, uint64_t mask, NSSize oldSize, NSSize newSize);

struct NSContainerView : NSView {
  ~NSContainerView() override;
  // The runtime class. Views are made from it (class_createInstance, then -initWithFrame:);
  // asking for it here also keeps its registration in every program that makes one.
  static Class viewClass();

  void addSubview(NSView* view);
  const std::vector<NSView*>& subviews() const { return subviews_; }
  std::span<NSView* const> subviewsOfView() const override { return subviews_; }
  void setFrame(NSRect newFrame);
  bool autoresizesSubviews() const { return autoresizesSubviews_; }
  void setAutoresizesSubviews(bool resizes) { autoresizesSubviews_ = resizes; }
  uint64_t autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(uint64_t mask) { autoresizingMask_ = mask; }

 private:
  std::vector<NSView*> subviews_;  // one reference each
  bool autoresizesSubviews_ = true;
  uint64_t autoresizingMask_ = NSViewNotSizable;
};

// ---------------------------------------------------------------------------------------------
// Fonts and measuring

struct NSFont {
  std::string fontName;
  double pointSize = 0;
  bool operator==(const NSFont&) const = default;

  // +[NSFont systemFontSize]: the size of the platform's ordinary control text.
  static double systemFontSize() { return 13.0; }
  static NSFont systemFontOfSize(double size);
  // +[NSFont labelFontOfSize:]: the face of labels; here the system face.
  static NSFont labelFontOfSize(double size);
};

inline const char* const NSFontAttributeName = "NSFont";

// Bundles carry the face text is set in, so that it does not depend on what a desktop has
// installed (zidazuvad-pack puts it here, relative to the bundle's resources).
inline const char* const kBundledFontFile = "Fonts/DejaVuSans.ttf";
std::string textFontFile();

// The attributes a string is measured with. Only the font matters for measuring here.
using NSStringAttributes = std::map<std::string, NSFont, std::less<>>;

// How a window system measures text. Any thread; the provider synchronises itself.
class FontMetricsProvider {
 public:
  virtual ~FontMetricsProvider() = default;
  // The size in points of UTF-8 text set in `font`: the widest line by the lines' height.
  virtual NSSize sizeOfString(std::string_view utf8, const NSFont& font) = 0;
};
// Main thread, before anything is measured; the caller keeps ownership; null removes it.
void setFontMetricsProvider(FontMetricsProvider* provider);
FontMetricsProvider* currentFontMetricsProvider();

NSSize sizeWithAttributes(std::string_view utf8, const NSStringAttributes& attributes);

// ---------------------------------------------------------------------------------------------
// Text fields

// NSTextAlignment as the platform numbers it.
enum NSTextAlignment : int {
  NSLeftTextAlignment = 0,
  NSRightTextAlignment = 1,
  NSCenterTextAlignment = 2,
  NSJustifiedTextAlignment = 3,
  NSNaturalTextAlignment = 4,
};

struct NSTextField : NSContainerView {
  static Class viewClass();  // as NSContainerView::viewClass

  const std::string& stringValue() const { return stringValue_; }
  void setStringValue(std::string value) { stringValue_ = std::move(value); }
  bool isEditable() const { return editable_; }
  void setEditable(bool editable) { editable_ = editable; }
  bool isSelectable() const { return selectable_; }
  void setSelectable(bool selectable) { selectable_ = selectable; }
  bool drawsBackground() const { return drawsBackground_; }
  void setDrawsBackground(bool draws) { drawsBackground_ = draws; }
  bool isBordered() const { return bordered_; }
  void setBordered(bool bordered) { bordered_ = bordered; }
  bool isBezeled() const { return bezeled_; }
  void setBezeled(bool bezeled) { bezeled_ = bezeled; }
  NSTextAlignment alignment() const { return alignment_; }
  void setAlignment(NSTextAlignment alignment) { alignment_ = alignment; }
  ColorRGBA textColor() const { return textColor_; }
  void setTextColor(ColorRGBA color) { textColor_ = color; }
  const NSFont& font() const { return font_; }
  void setFont(NSFont font) { font_ = std::move(font); }

 private:
  std::string stringValue_;
  bool editable_ = true;
  bool selectable_ = true;
  bool drawsBackground_ = true;
  bool bordered_ = false;
  bool bezeled_ = true;
  NSTextAlignment alignment_ = NSNaturalTextAlignment;
  ColorRGBA textColor_{0, 0, 0, 1};  // the platform's control text colour
  NSFont font_ = NSFont::systemFontOfSize(NSFont::systemFontSize());
};

// ---------------------------------------------------------------------------------------------
// Colour panel

// The platform's shared colour picker. Here only its opacity setting exists: the parameter
// editor's colour editors read it to decide whether they offer alpha.
class NSColorPanel {
 public:
  static NSColorPanel* sharedColorPanel();
  bool showsAlpha() const { return showsAlpha_; }
  void setShowsAlpha(bool shows) { showsAlpha_ = shows; }

 private:
  bool showsAlpha_ = false;
};
