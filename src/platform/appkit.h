// AppKit: the application object, menus and the hand-over from main to the event loop.
//
// Contracts (thread; ownership; failure):
//   NSApplicationMain(argc, argv)   main thread; loads Resources/MainMenu.plist of the main
//                                   bundle, creates the controller it names through the runtime,
//                                   makes it the application's delegate, sends it awakeFromNib,
//                                   then runs the event loop. Returns only if the loop ends
//                                   without termination; a missing or damaged interface file is
//                                   logged and gives status 1.
//   NSApplication::terminate        main thread; sends applicationWillTerminate: to a delegate
//                                   that implements it, then ends the process with the
//                                   termination status (0 unless set). Does not return.
//   NSApplication::sendAction       main thread; sends a menu action to the target, else to the
//                                   delegate; terminate: is the application's own. NO when
//                                   nobody implements the action.
//   SIGINT, SIGTERM                 delivered as terminate: on the main thread's run loop.
//   NSMenu, NSMenuItem              main thread; menus own their items, items their submenus.
//   NSEvent                         an input event as a runtime object (reference counted); its
//                                   Value form is built once, when the event is made
//   NSResponder, NSView             runtime classes: events reach views by selector (the
//                                   backend sends keyDown:, mouseMoved:, ... to the first
//                                   responder); -initWithFrame: is id (id, SEL, NSRect)
//   NSDraggingInfo                  what a file drag offers: the source's operation mask and the
//                                   pasteboard's file names
//
// The window system is not part of this shell: a backend installs its event loop with
// setEventLoop, so the same shell runs under the real and the fake backend.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_types.h"
#include "platform/foundation.h"
#include "platform/objc_runtime.h"

class NSMenu;

struct NSEvent : objc_object {
  EventData data;
  Value value;  // Value::event(data), what the composition receives
  // A new event the caller owns (retain count 1).
  static NSEvent* eventWithData(const EventData& data);
  int type() const { return data.type; }
  const std::string& charactersIgnoringModifiers() const {
    return data.charactersIgnoringModifiers;
  }
};

struct NSResponder : objc_object {};

struct NSWindow;

struct NSView : NSResponder {
  NSRect frame;
  NSWindow* window = nullptr;  // not owned
  std::vector<std::string> draggedTypes;
  // -[NSView initWithFrame:]: the base initialiser subclasses call; returns self.
  static id initWithFrame(id self, SEL, NSRect frame);
};

inline const char* const NSFilenamesPboardType = "NSFilenamesPboardType";

enum NSDragOperation : uint64_t {
  NSDragOperationNone = 0,
  NSDragOperationCopy = 1,
  NSDragOperationLink = 2,
  NSDragOperationGeneric = 4,
};

struct NSDraggingInfo {
  uint64_t sourceOperationMask = 0;    // draggingSourceOperationMask
  std::vector<std::string> fileNames;  // propertyListForType: NSFilenamesPboardType
};

class NSMenuItem {
 public:
  NSMenuItem() = default;
  NSMenuItem(std::string title, SEL action, std::string keyEquivalent)
      : title_(std::move(title)), action_(action), keyEquivalent_(std::move(keyEquivalent)) {}
  static std::shared_ptr<NSMenuItem> separatorItem();

  const std::string& title() const { return title_; }
  void setTitle(const std::string& title) { title_ = title; }
  SEL action() const { return action_; }
  void setAction(SEL action) { action_ = action; }
  id target() const { return target_; }
  void setTarget(id target) { target_ = target; }  // not retained, as the platform does
  // One character, "F1".."F12" or "" (none). The platform's command modifier is Ctrl here.
  const std::string& keyEquivalent() const { return keyEquivalent_; }
  bool isSeparatorItem() const { return separator_; }
  NSMenu* submenu() const { return submenu_.get(); }
  void setSubmenu(std::shared_ptr<NSMenu> submenu) { submenu_ = std::move(submenu); }

 private:
  std::string title_;
  SEL action_ = nullptr;
  std::string keyEquivalent_;
  id target_ = nullptr;
  bool separator_ = false;
  std::shared_ptr<NSMenu> submenu_;
};

class NSMenu {
 public:
  explicit NSMenu(std::string title = {}) : title_(std::move(title)) {}
  const std::string& title() const { return title_; }
  const std::vector<std::shared_ptr<NSMenuItem>>& itemArray() const { return items_; }
  size_t numberOfItems() const { return items_.size(); }
  NSMenuItem* itemAtIndex(size_t index) const;                // null past the end
  NSMenuItem* itemWithTitle(const std::string& title) const;  // first match or null
  void addItem(std::shared_ptr<NSMenuItem> item) { items_.push_back(std::move(item)); }
  void removeItemAtIndex(size_t index);  // an index past the end is ignored

 private:
  std::string title_;
  std::vector<std::shared_ptr<NSMenuItem>> items_;
};

// The interface file's content: which class the controller is, and the main menu.
struct InterfaceFile {
  std::string controllerClass;
  std::shared_ptr<NSMenu> mainMenu;
};
// Decodes MainMenu.plist ({controllerClass, mainMenu: [{title, items: [{title, action,
// keyEquivalent, separator, items}]}]}). Nothing and `error` set when it is unusable.
std::optional<InterfaceFile> interfaceFileFromPropertyList(const Value& plist, std::string* error);
// The default interface file the packager writes into bundles.
Value defaultInterfaceFile(const std::string& controllerClass);

class NSApplication {
 public:
  static NSApplication* sharedApplication();

  id delegate() const { return delegate_; }
  void setDelegate(id delegate) { delegate_ = delegate; }  // not retained
  NSMenu* mainMenu() const { return mainMenu_.get(); }
  void setMainMenu(std::shared_ptr<NSMenu> menu) { mainMenu_ = std::move(menu); }

  [[noreturn]] void terminate(id sender);
  void setTerminationStatus(int status) { terminationStatus_ = status; }
  int terminationStatus() const { return terminationStatus_; }
  bool isTerminating() const { return terminating_; }

  BOOL sendAction(SEL action, id target, id sender);

  // Runs the event loop; the default loop is the main run loop alone.
  void run();
  void setEventLoop(std::function<void()> loop) { eventLoop_ = std::move(loop); }
  // Called by terminate after the delegate, before the process ends (backends close windows).
  void setTerminationHook(std::function<void()> hook) { terminationHook_ = std::move(hook); }

 private:
  id delegate_ = nullptr;
  std::shared_ptr<NSMenu> mainMenu_;
  int terminationStatus_ = 0;
  bool terminating_ = false;
  std::function<void()> eventLoop_;
  std::function<void()> terminationHook_;
};

inline NSApplication* NSApp() { return NSApplication::sharedApplication(); }

int NSApplicationMain(int argc, char** argv);
