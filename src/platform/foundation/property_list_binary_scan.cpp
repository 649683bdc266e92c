// Binary property lists before libplist reads them.
//
// libplist 2.2 parses the object graph recursively and copies an object once for every reference
// to it (checking for cycles along the whole path each time), so a hostile document can exhaust
// the stack, the memory or the time before libplist reports anything. This walk visits each
// object once and refuses
//   nesting deeper than kMaxPropertyListDepth, and cycles;
//   sharing that would expand into more values than kMaxExpandedValues, or more bytes of text
//   and data than kMaxExpandedBytes (or than the document has, when that is more: a document
//   without shared objects always passes). Writers share objects legitimately (one table under
//   several keys), so the bounds are generous; a document whose sharing doubles at every level
//   meets them after about 20 objects;
//   text holding a NUL character: libplist hands text out as C strings, which would end there,
//   and aborts on such a key;
//   integers wider than 64 bits, which libplist would cut to their low 64 bits.
// Any width of offsets and references libplist accepts is accepted: it writes 3-byte ones itself.
#include <algorithm>
#include <vector>

#include "platform/foundation/property_list_scan.h"

namespace foundation_detail {
namespace {

// A value costs about 180 bytes by the time it is read (libplist's node and ours, measured), so
// a million come to about 190 MB and a second's work; the text and data libplist copies are held
// twice too. 16 million values took 3 GB and 23 s, for a file of 250 bytes.
constexpr uint64_t kMaxExpandedValues = uint64_t{1} << 20;
constexpr uint64_t kMaxExpandedBytes = uint64_t{128} << 20;

class BinaryScan {
 public:
  BinaryScan(const uint8_t* bytes, size_t length) : p_(bytes), n_(length) {}

  std::optional<std::string> problem() {
    if (!readTrailer()) return damaged();
    maxValues_ = std::max<uint64_t>(kMaxExpandedValues, n_);
    maxBytes_ = std::max<uint64_t>(kMaxExpandedBytes, n_);
    std::vector<Frame> stack;
    // Per object: 0 not seen, 1 on the walk's path, 2 + height when done.
    state_.assign(objectCount_, 0);
    expanded_.assign(objectCount_, {});

    const auto enter = [&](uint64_t object) -> std::optional<std::string> {
      Frame frame{object, false, false, 0, 0, 0, 0, {1, 0}};
      if (!readObject(object, frame)) return damaged();
      if (frame.wideInteger)
        return kNotAPropertyList + " (object " + std::to_string(object) +
               " is an integer wider than 64 bits)";
      if (frame.holdsNul)
        return kNotAPropertyList + " (object " + std::to_string(object) +
               " is text holding a NUL character)";
      if (!frame.container) {
        state_[object] = 2;
        expanded_[object] = frame.expanded;
        return finish(stack, 0, frame.expanded);
      }
      if (stack.size() + 1 > kMaxPropertyListDepth)
        return nestedTooDeep("object " + std::to_string(object));
      state_[object] = 1;
      stack.push_back(frame);
      return std::nullopt;
    };

    if (auto problem = enter(root_)) return problem;
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.total) {
        const Frame done = frame;
        stack.pop_back();
        const uint16_t height = static_cast<uint16_t>(done.childHeight + 1);
        state_[done.object] = static_cast<uint16_t>(2 + height);
        expanded_[done.object] = done.expanded;
        if (auto problem = finish(stack, height, done.expanded)) return problem;
        continue;
      }
      const uint64_t child = readInt(frame.refs + frame.next * refSize_, refSize_);
      ++frame.next;
      if (child >= objectCount_) return damaged();
      const uint16_t state = state_[child];
      if (state == 1)
        return kNotAPropertyList + " (object " + std::to_string(child) + " contains itself)";
      if (state >= 2) {
        const uint16_t height = static_cast<uint16_t>(state - 2);
        if (stack.size() + height > kMaxPropertyListDepth)
          return nestedTooDeep("object " + std::to_string(child));
        if (auto problem = finish(stack, height, expanded_[child])) return problem;
        continue;
      }
      if (auto problem = enter(child)) return problem;
    }
    return std::nullopt;
  }

 private:
  // What libplist makes of an object: values (itself and its copies of children), and bytes of
  // text and data copied along.
  struct Expansion {
    uint64_t values;
    uint64_t bytes;
  };
  struct Frame {
    uint64_t object;
    bool container;
    bool dictionary;  // the first half of its references are keys
    size_t refs;      // offset of the first reference
    uint64_t next;    // references visited
    uint64_t total;   // references held (keys and values for a dictionary)
    uint16_t childHeight;
    Expansion expanded;
    bool wideInteger = false;
    bool holdsNul = false;
  };

  static std::string damaged() { return kNotAPropertyList + " (damaged binary structure)"; }

  // Big-endian; of a number wider than 8 bytes only the last 8 count, as libplist reads it.
  uint64_t readInt(size_t at, size_t size) const {
    if (size > 8) {
      at += size - 8;
      size = 8;
    }
    uint64_t v = 0;
    for (size_t k = 0; k < size; ++k) v = (v << 8) | p_[at + k];
    return v;
  }

  bool readTrailer() {
    constexpr size_t kHeader = 8, kTrailer = 32;
    if (n_ < kHeader + kTrailer) return false;
    const size_t t = n_ - kTrailer;
    offsetSize_ = p_[t + 6];
    refSize_ = p_[t + 7];
    objectCount_ = readInt(t + 8, 8);
    root_ = readInt(t + 16, 8);
    tableOffset_ = readInt(t + 24, 8);
    // Any width libplist accepts: it writes 3-byte offsets and references itself.
    return offsetSize_ > 0 && refSize_ > 0 && objectCount_ > 0 && root_ < objectCount_ &&
           tableOffset_ >= kHeader && tableOffset_ < t &&
           objectCount_ <= (t - tableOffset_) / offsetSize_;
  }

  size_t objectOffset(uint64_t object) const {
    return readInt(tableOffset_ + object * offsetSize_, offsetSize_);
  }

  // Whether `object` is a container (array, set or dictionary), and where its references are;
  // for text and data, how many bytes they hold.
  bool readObject(uint64_t object, Frame& frame) const {
    const size_t at = objectOffset(object);
    // libplist follows an offset wherever it points inside the document, the header included.
    if (at >= n_) return false;
    const uint8_t kind = p_[at] >> 4;
    frame.container = kind == 0xA || kind == 0xC || kind == 0xD;
    frame.dictionary = kind == 0xD;
    if (kind == 0x1 && (p_[at] & 0x0F) == 4) {
      // 16 bytes, of which libplist keeps the low 8; the platform writes them for unsigned
      // values past INT64_MAX, the high 8 zero.
      if (n_ - at < 17) return false;
      frame.wideInteger = std::any_of(p_ + at + 1, p_ + at + 9, [](uint8_t b) { return b != 0; });
    }
    if (kind == 0x4 || kind == 0x5 || kind == 0x6) {
      size_t pos = at;
      uint64_t count = 0;
      const uint64_t unit = kind == 0x6 ? 2 : 1;
      if (!readCount(pos, count) || count > (n_ - pos) / unit) return false;
      frame.expanded.bytes = count * unit;
      // libplist hands text out as C strings, so it would end at a NUL; in a key it aborts.
      if (kind != 0x4)
        for (uint64_t i = 0; i < count && !frame.holdsNul; ++i)
          frame.holdsNul = readInt(pos + i * unit, unit) == 0;
    }
    if (!frame.container) return true;
    size_t pos = at;
    uint64_t count = 0;
    if (!readCount(pos, count)) return false;
    const uint64_t perEntry = frame.dictionary ? 2 : 1;
    if (count > (n_ - pos) / refSize_ / perEntry) return false;
    frame.refs = pos;
    frame.total = count * perEntry;
    return true;
  }

  // The count in the marker at `pos` (or in the integer after it); moves `pos` past both.
  bool readCount(size_t& pos, uint64_t& count) const {
    count = p_[pos] & 0x0F;
    ++pos;
    if (count != 0x0F) return true;
    if (pos >= n_ || (p_[pos] >> 4) != 0x1 || (p_[pos] & 0x0F) > 3) return false;
    const size_t size = size_t{1} << (p_[pos] & 0x0F);
    if (pos + 1 + size > n_) return false;
    count = readInt(pos + 1, size);
    pos += 1 + size;
    return true;
  }

  // Records a finished child in its parent (if any) and checks the expansion. Each sum is checked
  // as it grows, and a child's own sums passed the same bounds, so nothing overflows.
  std::optional<std::string> finish(std::vector<Frame>& stack, uint16_t height,
                                    Expansion expanded) const {
    if (stack.empty()) return std::nullopt;
    Frame& parent = stack.back();
    parent.childHeight = std::max(parent.childHeight, height);
    parent.expanded.values += expanded.values;
    parent.expanded.bytes += expanded.bytes;
    if (parent.expanded.values > maxValues_)
      return kNotAPropertyList + " (shared objects expand to more than " +
             std::to_string(maxValues_) + " values)";
    if (parent.expanded.bytes > maxBytes_)
      return kNotAPropertyList + " (shared objects expand to more than " +
             std::to_string(maxBytes_) + " bytes of text and data)";
    return std::nullopt;
  }

  const uint8_t* p_;
  size_t n_;
  size_t offsetSize_ = 0, refSize_ = 0;
  uint64_t objectCount_ = 0, root_ = 0, tableOffset_ = 0;
  std::vector<uint16_t> state_;
  uint64_t maxValues_ = 0, maxBytes_ = 0;
  std::vector<Expansion> expanded_;
};

}  // namespace

std::optional<std::string> binaryPropertyListProblem(const uint8_t* bytes, size_t length) {
  return BinaryScan(bytes, length).problem();
}

}  // namespace foundation_detail
