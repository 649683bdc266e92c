// What a composition played from its source keeps from one version to the next, and how the
// error overlay lays out its message.
#include <gtest/gtest.h>

#include "platform/composition.h"
#include "playback/error_overlay.h"
#include "playback/live_source.h"

namespace {

// Builds a port-attributes dictionary in which each port key maps to a dictionary holding only its
// type under QCPortAttributeTypeKey. Because operator[] is used, a key given twice keeps the later
// type.
Value attributes(std::initializer_list<std::pair<const char*, const char*>> ports) {
  Value::DictionaryT out;
  for (const auto& [key, type] : ports)
    out[key] = Value::dictionary({{QCPortAttributeTypeKey, Value::string(type)}});
  return Value::dictionary(std::move(out));
}

// carriedInputs keeps an edited input only if both the playing and the next attributes have it
// with the same type. For example, with speed changed from Number to Index and tint still a Color,
// editing both carries only tint. A null playing value carries nothing.
TEST(LiveSource, OnlyEditedInputsThatKeepTheirTypeCarryOver) {
  const Value playing = attributes({{"speed", QCPortTypeNumber},
                                    {"tint", QCPortTypeColor},
                                    {"label", QCPortTypeString},
                                    {"gone", QCPortTypeNumber}});
  struct Case {
    const char* name;
    Value playing;
    Value next;
    std::set<std::string> edited;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"nothing edited: every input starts from the new defaults", playing, playing, {}, {}},
      {"edited inputs carry over, the others do not",
       playing,
       playing,
       {"speed", "tint"},
       {"speed", "tint"}},
      {"an input the new version dropped",
       playing,
       attributes({{"speed", QCPortTypeNumber}}),
       {"gone", "speed"},
       {"speed"}},
      {"an input whose type changed",
       playing,
       attributes({{"speed", QCPortTypeIndex}, {"tint", QCPortTypeColor}}),
       {"speed", "tint"},
       {"tint"}},
      {"an input the playing version did not have (an edit of an older one)",
       playing,
       attributes({{"fresh", QCPortTypeNumber}}),
       {"fresh"},
       {}},
      {"no renderer was playing", Value(), playing, {"speed"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(carriedInputs(c.playing, c.next, c.edited), c.expected);
  }
}

// wrapMessage counts columns in characters. At 12 columns, "wave.plist: not reloaded" breaks at
// the space, since "wave.plist:" is 11 characters and "not" will not fit after it, which leaves
// "not reloaded" at exactly 12. Past the line limit, the last kept line gives its final column to
// an ellipsis, as in "aa" then "b…" at 2 columns and 2 lines.
TEST(ErrorOverlay, MessagesAreWrappedToTheColumnsAndCutToTheLines) {
  struct Case {
    const char* name;
    std::string message;
    size_t columns, lines;
    std::string expected;
  };
  const Case cases[] = {
      {"short enough", "line 3: error", 20, 4, "line 3: error"},
      {"broken at the last space that fits", "wave.plist: not reloaded", 12, 4,
       "wave.plist:\nnot reloaded"},
      {"a space right after the last column", "abcd efgh", 4, 4, "abcd\nefgh"},
      {"no space: broken inside the word", "abcdefghij", 4, 4, "abcd\nefgh\nij"},
      {"its own line breaks kept, empty lines too", "a\n\nb", 10, 4, "a\n\nb"},
      {"tabs and carriage returns are spaces", "a\tb\r", 10, 4, "a b "},
      {"characters, not bytes", "\xC3\xA9\xC3\xA9\xC3\xA9 \xC3\xA9", 3, 4,
       "\xC3\xA9\xC3\xA9\xC3\xA9\n\xC3\xA9"},
      {"cut to the lines, the last ending in an ellipsis", "aa bb cc dd", 2, 2,
       "aa\nb\xE2\x80\xA6"},
      {"cut where the message's own lines run out", "one\ntwo\nthree", 10, 2,
       "one\ntwo\xE2\x80\xA6"},
      {"exactly the lines it may have", "one\ntwo", 10, 2, "one\ntwo"},
      {"no room at all still gives something", "abc", 0, 0, "a\xE2\x80\xA6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wrapMessage(c.message, c.columns, c.lines), c.expected);
  }
}

}  // namespace
