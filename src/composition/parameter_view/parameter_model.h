// The parameter editor's model: which of a renderer's inputs the editor shows, in the
// renderer's order, which editor each gets, where its row sits, and every edit written to the
// renderer and reported to the delegate. No GL and no ImGui here, so all of it runs on the fake
// backend; the drawing (parameter_painter.cpp) reads the rows and calls the edit operations.
//
// Contracts (all main thread):
//   setRenderer / setDelegate       not retained here (the view retains the renderer); each
//                                   rebuilds the rows
//   reload()                        asks the renderer for inputKeys and attributes and, for each
//                                   key in order, the delegate's
//                                   compositionParameterView:shouldDisplayParameterWithKey:
//                                   attributes: when it implements it (every input shows when it
//                                   does not). One label per row, an NSTextField subview of the
//                                   view, made once and reused by later reloads
//   set*(row, value)                writes the renderer with setValue:forInputKey: and sends the
//                                   delegate compositionParameterView:didChangeParameterWithKey:
//                                   once; YES only then. A value equal to the input's current one,
//                                   a row index out of range or a row of another type changes
//                                   nothing and reports nothing
//   setImageFromFile(row, path)     a file that is no picture leaves the input unchanged and
//                                   puts a short message on the row
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit_controls.h"
#include "platform/composition.h"

enum class ParameterKind { Boolean, Index, Number, String, Color, Image, Other };

// The kind of editor a port type string gets; unknown or missing types get none (Other).
ParameterKind parameterKindForType(const Value& type);

struct ParameterRow {
  std::string key;
  ParameterKind kind = ParameterKind::Other;
  Value attributes;
  std::vector<std::string> menuItems;  // Index: the menu, empty for a stepper
  std::optional<double> minimum;       // Number and Index
  std::optional<double> maximum;
  NSTextField* label = nullptr;  // a subview of the editor, which owns it
  std::string imagePath;         // Image: what the path field holds
  std::string message;           // Image: why the last file was not taken
};

// Where rows sit, in points from the top of the editor's content (y grows downwards).
struct ParameterLayout {
  static constexpr double kMargin = 8;
  static constexpr double kLabelWidth = 88;
  static constexpr double kLabelHeight = 17;
  static constexpr double kRowHeight = 30;
  static constexpr double kImageRowHeight = 84;
  static constexpr double kThumbnailSide = 60;
  static double rowHeight(ParameterKind kind) {
    return kind == ParameterKind::Image ? kImageRowHeight : kRowHeight;
  }
  static double widgetX() { return kMargin + kLabelWidth + kMargin; }
};

class ParameterEditorModel {
 public:
  // `view` is the editor: the first argument of the delegate calls and the labels' superview.
  explicit ParameterEditorModel(NSContainerView* view) : view_(view) {}
  ParameterEditorModel(const ParameterEditorModel&) = delete;
  ParameterEditorModel& operator=(const ParameterEditorModel&) = delete;

  void setRenderer(id renderer);
  void setDelegate(id delegate);
  id renderer() const { return renderer_; }
  id delegate() const { return delegate_; }
  void reload();

  const std::vector<ParameterRow>& rows() const { return rows_; }
  ParameterRow& row(size_t index) { return rows_.at(index); }
  // The input's value now, as the renderer answers it.
  Value value(size_t index) const;

  bool setBoolean(size_t index, bool value);
  // Held within the menu (or min..max, never below 0 for a stepper).
  bool setIndex(size_t index, int64_t value);
  // Held within min..max where the attributes give them; NaN changes nothing.
  bool setNumber(size_t index, double value);
  bool setString(size_t index, const std::string& value);
  bool setColor(size_t index, ColorRGBA value);
  bool setImageFromFile(size_t index, const std::string& path);

  double clampedNumber(size_t index, double value) const;
  int64_t clampedIndex(size_t index, int64_t value) const;

  // Layout: the top of a row, the height of all rows, the row at a height, the image row a
  // file dropped at that height goes to (the only image row when the drop is on no image row).
  double rowTop(size_t index) const;
  double contentHeight() const;
  std::optional<size_t> rowAt(double yFromTop) const;
  std::optional<size_t> imageRowForDrop(std::optional<double> yFromTop) const;
  // Places the labels for an editor `height` points high (bottom-left coordinates).
  void layoutLabels(double height);

 private:
  bool commit(size_t index, ParameterKind kind, const Value& value);
  NSTextField* labelForRow(size_t index);

  NSContainerView* view_;
  id renderer_ = nullptr;
  id delegate_ = nullptr;
  std::vector<ParameterRow> rows_;
  std::vector<NSTextField*> labels_;  // every label made so far, owned by the view
};

// A picture small enough to show beside a row: scaled down (box filter) so that neither side
// exceeds `maxSide`; smaller pictures come back as they are.
ImageData thumbnailImage(const ImageData& image, int maxSide);
