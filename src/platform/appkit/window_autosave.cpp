// Window frames kept across runs under a name, in the standard user defaults: the key
// "NSWindow Frame NAME" holds "x y w h sx sy sw sh" (the frame, then the frame of the screen it
// was on), written at every move and resize once a window has an autosave name.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/appkit.h"

namespace {

std::string defaultsKey(const std::string& name) { return "NSWindow Frame " + name; }

// Up to `count` numbers separated by spaces; the count read, or -1 at anything else.
int readNumbers(const std::string& text, double* out, int count) {
  const char* p = text.c_str();
  int n = 0;
  while (*p) {
    while (*p == ' ') ++p;
    if (!*p) break;
    if (n == count) return -1;
    char* end = nullptr;
    double v = std::strtod(p, &end);
    if (end == p || (*end && *end != ' ') || !std::isfinite(v)) return -1;
    out[n++] = v;
    p = end;
  }
  return n;
}

}  // namespace

std::optional<NSRect> frameFromAutosaveString(const std::string& text) {
  double v[8];
  int n = readNumbers(text, v, 8);
  if (n != 4 && n != 8) return std::nullopt;
  // Frames come from this program, but the file is the user's: nothing absurd is taken.
  constexpr double kLimit = 1e6;
  for (int i = 0; i < 4; ++i)
    if (std::fabs(v[i]) > kLimit) return std::nullopt;
  if (v[2] < 1 || v[3] < 1) return std::nullopt;
  return NSMakeRect(v[0], v[1], v[2], v[3]);
}

std::string autosaveStringFromFrame(NSRect frame, NSRect screen) {
  char text[160];
  std::snprintf(text, sizeof text, "%g %g %g %g %g %g %g %g", frame.origin.x, frame.origin.y,
                frame.size.width, frame.size.height, screen.origin.x, screen.origin.y,
                screen.size.width, screen.size.height);
  return text;
}

bool NSWindow::setFrameUsingName(const std::string& name) {
  if (name.empty()) return false;
  Value stored = NSUserDefaults::standardUserDefaults()->objectForKey(defaultsKey(name));
  if (stored.type() != Value::Type::String) return false;
  std::optional<NSRect> frame = frameFromAutosaveString(stored.stringValue());
  if (!frame) return false;
  // A frame on a screen that is gone would put the window where nobody can reach it.
  bool onScreen = false;
  for (const NSScreen& screen : NSScreen::screens()) {
    const NSRect& s = screen.frame;
    if (frame->origin.x < s.origin.x + s.size.width &&
        s.origin.x < frame->origin.x + frame->size.width &&
        frame->origin.y < s.origin.y + s.size.height &&
        s.origin.y < frame->origin.y + frame->size.height)
      onScreen = true;
  }
  if (!onScreen) return false;
  setFrame(*frame, true, false);
  return true;
}

void NSWindow::setFrameAutosaveName(const std::string& name) {
  autosaveName_ = name;
  saveFrameUsingName();
}

void NSWindow::saveFrameUsingName() {
  if (autosaveName_.empty()) return;
  std::optional<NSScreen> s = screen();
  NSUserDefaults::standardUserDefaults()->setObject(
      Value::string(autosaveStringFromFrame(frame(), s ? s->frame : NSRect{})),
      defaultsKey(autosaveName_));
}
