/*
 * Builds the parameter editor's rows from a renderer's input keys and attributes, writes each edit
 * back to the renderer, tells the delegate, and places one label per row. reload() is the hub:
 * setRenderer and setDelegate both call it. It fills rows_ in the renderer's key order, takes
 * labels in order through labelForRow, and finishes with layoutLabels at the view's current
 * height. Every set* method clamps or converts its value and hands it to commit, the only place
 * that writes to the renderer and reports to the delegate. The layout queries all walk rows_ down
 * from the top margin, so they agree with each other. thumbnailImage stands apart as a box-filter
 * scale-down of an RGBA picture.
 */
#include "composition/parameter_view/parameter_model.h"

#include <algorithm>
#include <cmath>

namespace {

// Port type string to editor kind; parameterKindForType scans kKinds in order, and a type not
// listed, or not a string, becomes Other.
struct KindRow {
  const char* type;
  ParameterKind kind;
};
const KindRow kKinds[] = {
    {QCPortTypeBoolean, ParameterKind::Boolean}, {QCPortTypeIndex, ParameterKind::Index},
    {QCPortTypeNumber, ParameterKind::Number},   {QCPortTypeString, ParameterKind::String},
    {QCPortTypeColor, ParameterKind::Color},     {QCPortTypeImage, ParameterKind::Image},
};

// A missing key, a non-number and NaN all give nullopt, so no NaN bound ever reaches the clamps.
std::optional<double> numberAttribute(const Value& attributes, const char* key) {
  Value v = attributes.objectForKey(key);
  if (!v.isNumber() || std::isnan(v.doubleValue())) return std::nullopt;
  return v.doubleValue();
}

// Both delegate methods are optional; every send is preceded by a respondsToSelector check.
SEL filterSelector() {
  return ZZ_SEL("compositionParameterView:shouldDisplayParameterWithKey:attributes:");
}
SEL changeSelector() { return ZZ_SEL("compositionParameterView:didChangeParameterWithKey:"); }

// A file dropped by mistake (a film, a disk image) is refused before it is read into memory;
// the decoder refuses pictures over 16384 pixels a side anyway.
constexpr uint64_t kLargestImageFile = 256ull << 20;

}  // namespace

ParameterKind parameterKindForType(const Value& type) {
  const std::string* name = type.stringPtr();
  if (name == nullptr) return ParameterKind::Other;
  for (const KindRow& row : kKinds)
    if (*name == row.type) return row.kind;
  return ParameterKind::Other;
}

// Each setter rebuilds rows, labels and layout at once.
void ParameterEditorModel::setRenderer(id renderer) {
  renderer_ = renderer;
  reload();
}

void ParameterEditorModel::setDelegate(id delegate) {
  delegate_ = delegate;
  reload();
}

// Rows are rebuilt from scratch; keys that are not strings are skipped, and a key the delegate's
// filter answers NO to gets no row.
void ParameterEditorModel::reload() {
  rows_.clear();
  if (renderer_ != nullptr) {
    const Value keys = objc_send<Value>(renderer_, ZZ_SEL("inputKeys"));
    const Value attributes = objc_send<Value>(renderer_, ZZ_SEL("attributes"));
    // Whether the delegate filters is decided once per reload, not per key.
    const bool asks = delegate_ != nullptr && respondsToSelector(delegate_, filterSelector());
    for (size_t i = 0; i < keys.count(); ++i) {
      const std::string* key = keys.objectAtIndex(i).stringPtr();
      if (key == nullptr) continue;
      const Value portAttributes = attributes.objectForKey(*key);
      if (asks && !objc_send<BOOL, id, const std::string&, const Value&>(
                      delegate_, filterSelector(), view_, *key, portAttributes))
        continue;
      ParameterRow row;
      row.key = *key;
      row.attributes = portAttributes;
      row.kind = parameterKindForType(portAttributes.objectForKey(QCPortAttributeTypeKey));
      // Bounds are read only for Number and Index rows; other kinds keep both empty.
      if (row.kind == ParameterKind::Number || row.kind == ParameterKind::Index) {
        row.minimum = numberAttribute(portAttributes, QCPortAttributeMinimumValueKey);
        row.maximum = numberAttribute(portAttributes, QCPortAttributeMaximumValueKey);
        // A range upside down is no range: the slider needs one, and clamping would be undefined.
        if (row.minimum && row.maximum && *row.minimum > *row.maximum)
          row.minimum = row.maximum = {};
      }
      // Menu items that are not strings are shown by description(), so a menu of numbers still
      // gets labels.
      if (row.kind == ParameterKind::Index)
        if (const Value::ArrayT* items =
                portAttributes.objectForKey(QCPortAttributeMenuItemsKey).arrayPtr())
          for (const Value& item : *items)
            row.menuItems.push_back(item.isString() ? item.stringValue() : item.description());
      rows_.push_back(std::move(row));
    }
  }
  // Row i always takes label i, so labels are reused in order. The text is the name attribute when
  // it is a string, else the key.
  for (size_t i = 0; i < rows_.size(); ++i) {
    NSTextField* label = labelForRow(i);
    const Value name = rows_[i].attributes.objectForKey(QCPortAttributeNameKey);
    label->setStringValue(name.isString() ? name.stringValue() : rows_[i].key);
    rows_[i].label = label;
  }
  // Labels of an earlier, longer list stay subviews (a view cannot give one up here); empty,
  // they draw nothing.
  for (size_t i = rows_.size(); i < labels_.size(); ++i) {
    labels_[i]->setStringValue({});
    labels_[i]->frame = NSRect{};
  }
  // Placement needs the view's height because label frames use bottom-left coordinates.
  layoutLabels(view_->frame.size.height);
}

// reload asks for indexes 0, 1, 2… in order, so a new label is only ever appended at the end of
// labels_.
NSTextField* ParameterEditorModel::labelForRow(size_t index) {
  if (index < labels_.size()) return labels_[index];
  auto* label = static_cast<NSTextField*>(class_createInstance(NSTextField::viewClass()));
  label =
      static_cast<NSTextField*>(objc_send<id, NSRect>(label, ZZ_SEL("initWithFrame:"), NSRect{}));
  // A static label as the platform makes one: not editable, no bezel, no background.
  label->setEditable(false);
  label->setSelectable(false);
  label->setBezeled(false);
  label->setBordered(false);
  label->setDrawsBackground(false);
  label->setFont(NSFont::labelFontOfSize(NSFont::systemFontSize()));
  view_->addSubview(label);
  objc_release(label);  // the view keeps it
  labels_.push_back(label);
  return label;
}

// Asks the renderer every time rather than keeping a copy; out of range gives an empty Value.
Value ParameterEditorModel::value(size_t index) const {
  if (index >= rows_.size()) return {};
  return objc_send<Value, const std::string&>(renderer_, ZZ_SEL("valueForInputKey:"),
                                              rows_[index].key);
}

// Nothing is written when the row is out of range, of another kind, or there is no renderer. A
// value equal to the current one, or one the renderer refuses, reports nothing, so the delegate
// hears only of accepted changes.
bool ParameterEditorModel::commit(size_t index, ParameterKind kind, const Value& value) {
  if (index >= rows_.size() || rows_[index].kind != kind || renderer_ == nullptr) return false;
  const std::string key = rows_[index].key;  // the delegate may reload the rows
  if (value.isEqual(this->value(index))) return false;
  if (!objc_send<BOOL, const Value&, const std::string&>(renderer_, ZZ_SEL("setValue:forInputKey:"),
                                                         value, key))
    return false;
  if (delegate_ != nullptr && respondsToSelector(delegate_, changeSelector()))
    objc_send<void, id, const std::string&>(delegate_, changeSelector(), view_, key);
  return true;
}

bool ParameterEditorModel::setBoolean(size_t index, bool value) {
  return commit(index, ParameterKind::Boolean, Value::boolean(value));
}

// With a menu of 3 items the range is 0..2 whatever min and max say. Without a menu, min 1.5 and
// max 4.7 give 2..4, and a negative minimum still gives 0. A max below the low end (max -3)
// collapses the range to 0..0, and no max leaves it open upwards.
int64_t ParameterEditorModel::clampedIndex(size_t index, int64_t value) const {
  if (index >= rows_.size()) return value;
  const ParameterRow& row = rows_[index];
  int64_t low = 0;
  std::optional<int64_t> high;
  if (!row.menuItems.empty()) {
    high = static_cast<int64_t>(row.menuItems.size()) - 1;
  } else {
    if (row.minimum) low = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(*row.minimum)));
    if (row.maximum) high = static_cast<int64_t>(std::floor(*row.maximum));
  }
  if (high && *high < low) high = low;
  value = std::max(value, low);
  return high ? std::min(value, *high) : value;
}

bool ParameterEditorModel::setIndex(size_t index, int64_t value) {
  return commit(index, ParameterKind::Index, Value::integer(clampedIndex(index, value)));
}

// reload cleared any inverted pair, so when both bounds exist minimum ≤ maximum here.
double ParameterEditorModel::clampedNumber(size_t index, double value) const {
  if (index >= rows_.size()) return value;
  const ParameterRow& row = rows_[index];
  if (row.minimum) value = std::max(value, *row.minimum);
  if (row.maximum) value = std::min(value, *row.maximum);
  return value;
}

bool ParameterEditorModel::setNumber(size_t index, double value) {
  // Refused first, because NaN would pass both std::max and std::min unchanged.
  if (std::isnan(value)) return false;
  return commit(index, ParameterKind::Number, Value::real(clampedNumber(index, value)));
}

bool ParameterEditorModel::setString(size_t index, const std::string& value) {
  return commit(index, ParameterKind::String, Value::string(value));
}

bool ParameterEditorModel::setColor(size_t index, ColorRGBA value) {
  // std::clamp returns NaN for NaN, so NaN is mapped to 0 explicitly; each channel ends in 0..1.
  auto unit = [](double c) { return std::isnan(c) ? 0.0 : std::clamp(c, 0.0, 1.0); };
  return commit(
      index, ParameterKind::Color,
      Value::color({unit(value.red), unit(value.green), unit(value.blue), unit(value.alpha)}));
}

// The path is stored even when the file is refused, so the field keeps what was chosen. Checks run
// from cheapest to reading the file: existence, folder, size (an unknown size counts as 0 and
// passes), then reading and decoding.
bool ParameterEditorModel::setImageFromFile(size_t index, const std::string& path) {
  if (index >= rows_.size() || rows_[index].kind != ParameterKind::Image) return false;
  rows_[index].imagePath = path;
  const std::string name = path.empty() ? std::string("(no file)") : lastPathComponent(path);
  // The reasons are worded here rather than taken from the reader, which names the whole path.
  NSFileManager* files = NSFileManager::defaultManager();
  bool isDirectory = false;
  std::string error;
  std::optional<ImageData> image;
  if (!files->fileExistsAtPath(path, &isDirectory)) {
    error = "no such file";
  } else if (isDirectory) {
    error = "a folder, not a picture";
  } else if (files->fileSizeAtPath(path).value_or(0) > kLargestImageFile) {
    error = "too large for a picture";
  } else {
    const NSData data = NSData::dataWithContentsOfFile(path);
    if (data.length() == 0)
      error = "empty or unreadable";
    else
      image = imageWithData(data.bytes(), data.length(), &error);
  }
  // The message names only the last path component, as in "photo.png: too large for a picture".
  if (!image) {
    rows_[index].message = name + ": " + error;
    return false;
  }
  // Cleared before commit, so picking a picture equal to the current one still clears an earlier
  // error even though commit reports no change.
  rows_[index].message.clear();
  return commit(index, ParameterKind::Image, Value::image(std::move(*image)));
}

// Sums the heights of the rows above. An index at or past the end gives the bottom of the last
// row: a Number row then an Image row give rowTop(2) = 8 + 30 + 84 = 122, and contentHeight 130.
double ParameterEditorModel::rowTop(size_t index) const {
  double top = ParameterLayout::kMargin;
  for (size_t i = 0; i < index && i < rows_.size(); ++i)
    top += ParameterLayout::rowHeight(rows_[i].kind);
  return top;
}

double ParameterEditorModel::contentHeight() const {
  return rowTop(rows_.size()) + ParameterLayout::kMargin;
}

// Each row covers [top, bottom), so a boundary belongs to the row below it. With a Number row
// first, y = 38 is row 1; the margins and anything past the last row give nullopt.
std::optional<size_t> ParameterEditorModel::rowAt(double yFromTop) const {
  double top = ParameterLayout::kMargin;
  for (size_t i = 0; i < rows_.size(); ++i) {
    const double bottom = top + ParameterLayout::rowHeight(rows_[i].kind);
    if (yFromTop >= top && yFromTop < bottom) return i;
    top = bottom;
  }
  return std::nullopt;
}

// A drop on an image row goes there. Otherwise it falls back to the single image row, and to none
// when there are zero or several.
std::optional<size_t> ParameterEditorModel::imageRowForDrop(std::optional<double> yFromTop) const {
  if (yFromTop)
    if (std::optional<size_t> under = rowAt(*yFromTop);
        under && rows_[*under].kind == ParameterKind::Image)
      return under;
  std::optional<size_t> only;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].kind != ParameterKind::Image) continue;
    if (only) return std::nullopt;  // more than one: the drop has to say which
    only = i;
  }
  return only;
}

// The label is centred on the first kRowHeight of its row, then flipped to a bottom-left origin.
// For a row at top 8, lineTop = 8 + (30 − 17) / 2 = 14.5 (an Image row too, since min(84, 30) =
// 30), and y = height − 14.5 − 17.
void ParameterEditorModel::layoutLabels(double height) {
  for (size_t i = 0; i < rows_.size(); ++i) {
    const double rowHeight = ParameterLayout::rowHeight(rows_[i].kind);
    // Labels sit level with the first line of their editor.
    const double lineTop =
        rowTop(i) +
        (std::min(rowHeight, ParameterLayout::kRowHeight) - ParameterLayout::kLabelHeight) / 2;
    rows_[i].label->frame =
        NSMakeRect(ParameterLayout::kMargin, height - lineTop - ParameterLayout::kLabelHeight,
                   ParameterLayout::kLabelWidth, ParameterLayout::kLabelHeight);
  }
}

// A bad size, or a buffer that is not exactly width × height × 4 bytes, gives an empty image. The
// scale fits the longer side to maxSide. Each output pixel averages its source box [x0,x1) ×
// [y0,y1), at least one pixel a side, rounded by adding n/2. A 1000×500 picture at maxSide 60
// becomes 60×30, with boxes of 16 or 17 source pixels a side.
ImageData thumbnailImage(const ImageData& image, int maxSide) {
  if (maxSide <= 0 || image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4)
    return {};
  if (image.width <= maxSide && image.height <= maxSide) return image;
  const double scale = static_cast<double>(maxSide) / std::max(image.width, image.height);
  ImageData out;
  out.width = std::max(1, static_cast<int>(std::lround(image.width * scale)));
  out.height = std::max(1, static_cast<int>(std::lround(image.height * scale)));
  out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
    const int y0 = y * image.height / out.height;
    const int y1 = std::max(y0 + 1, (y + 1) * image.height / out.height);
    for (int x = 0; x < out.width; ++x) {
      const int x0 = x * image.width / out.width;
      const int x1 = std::max(x0 + 1, (x + 1) * image.width / out.width);
      uint64_t sum[4] = {0, 0, 0, 0};
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx)
          for (int c = 0; c < 4; ++c)
            sum[c] += image.rgba[(static_cast<size_t>(sy) * image.width + sx) * 4 + c];
      const uint64_t n = static_cast<uint64_t>(y1 - y0) * (x1 - x0);
      for (int c = 0; c < 4; ++c)
        out.rgba[(static_cast<size_t>(y) * out.width + x) * 4 + c] =
            static_cast<uint8_t>((sum[c] + n / 2) / n);
    }
  }
  return out;
}
