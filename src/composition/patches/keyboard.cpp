// Keyboard: the last key pressed and the keys held, from the events in the renderer arguments.
// Keys are told apart by key code (the physical key), because the characters of one key can
// change while it is held (Shift released before the letter).
#include <algorithm>

#include "composition/event_types.h"
#include "composition/frame_event.h"
#include "composition/patch.h"

namespace {

enum Output { LastKey, KeyCode, KeysDown, Pressed, Modifiers, IsDown };

// ASCII letters match either case, so a `key` of "a" follows the A key with or without Shift.
bool sameKey(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

class KeyboardPatch : public Patch {
 public:
  KeyboardPatch(std::string id, std::string watched)
      : Patch(std::move(id)), watched_(std::move(watched)) {
    addOutput("lastKey", PortType::String);
    addOutput("keyCode", PortType::Number);
    addOutput("keysDown", PortType::Structure);
    addOutput("pressed", PortType::Boolean);
    addOutput("modifiers", PortType::Number);
    if (!watched_.empty()) addOutput("isDown", PortType::Boolean);
    outputs[LastKey] = Value::string("");
    outputs[KeyCode] = Value::integer(0);
    outputs[KeysDown] = Value::array({});
    outputs[Modifiers] = Value::integer(0);
    if (!watched_.empty()) outputs[IsDown] = Value::boolean(false);
  }

  bool execute(ExecutionContext& ctx) override {
    if (const EventData* e = frameEvent_.fresh(ctx)) handle(*e);
    const EventData* e = ctx.event();
    outputs[Pressed] =
        Value::boolean(e != nullptr && e->type == NSEventTypeKeyDown && !e->isARepeat);
    return true;
  }

 private:
  struct HeldKey {
    uint16_t keyCode;
    std::string characters, charactersIgnoringModifiers;
  };

  void handle(const EventData& e) {
    if (e.type != NSEventTypeKeyDown && e.type != NSEventTypeKeyUp &&
        e.type != NSEventTypeFlagsChanged)
      return;
    outputs[Modifiers] = Value::integer(static_cast<int64_t>(e.modifierFlags));
    auto held = std::find_if(held_.begin(), held_.end(),
                             [&](const HeldKey& k) { return k.keyCode == e.keyCode; });
    if (e.type == NSEventTypeKeyDown) {
      if (const std::string* last = outputs[LastKey].stringPtr(); !last || *last != e.characters)
        outputs[LastKey] = Value::string(e.characters);
      outputs[KeyCode] = Value::integer(e.keyCode);
      // A repeat of a held key adds nothing; a repeat whose down we never saw (the key was
      // pressed before the composition started) still counts as held.
      if (held == held_.end()) {
        held_.push_back({e.keyCode, e.characters, e.charactersIgnoringModifiers});
        heldChanged();
      }
    } else if (e.type == NSEventTypeKeyUp && held != held_.end()) {
      held_.erase(held);
      heldChanged();
    }
  }

  void heldChanged() {
    Value::ArrayT characters;
    characters.reserve(held_.size());
    bool watchedDown = false;
    for (const HeldKey& k : held_) {
      characters.push_back(Value::string(k.characters));
      watchedDown = watchedDown || sameKey(k.characters, watched_) ||
                    sameKey(k.charactersIgnoringModifiers, watched_);
    }
    outputs[KeysDown] = Value::array(std::move(characters));
    if (!watched_.empty()) outputs[IsDown] = Value::boolean(watchedDown);
  }

  std::string watched_;  // the `key` setting; empty when absent
  FrameEvent frameEvent_;
  std::vector<HeldKey> held_;  // in press order
};

std::unique_ptr<Patch> makeKeyboard(const PatchSpec& spec) {
  Value key = spec.settings.objectForKey("key");
  const std::string* watched = key.stringPtr();
  if (!key.isNull() && (watched == nullptr || watched->empty())) {
    spec.fail("settings.key", "not a non-empty string");
    return nullptr;
  }
  return std::make_unique<KeyboardPatch>(spec.id, watched ? *watched : std::string());
}

const PatchClassRegistration registration("Keyboard", &makeKeyboard);

}  // namespace
