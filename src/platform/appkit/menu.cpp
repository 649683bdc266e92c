/*
 * Builds menus from property-list values and describes the default menu bar as such a value.
 * menuFromItems walks an "items" array recursively, turning each dictionary into a separator or a
 * titled item with an optional action selector, key equivalent and submenu, and stops at the first
 * bad entry with a path-like message in *error. interfaceFileFromPropertyList reads the top-level
 * dictionary through it, and defaultInterfaceFile builds a dictionary of that same shape from the
 * item, separator and menu helpers, so its result can be read back by
 * interfaceFileFromPropertyList.
 */
#include "platform/appkit.h"

// A new shared item on each call, set apart from other items only by separator_.
std::shared_ptr<NSMenuItem> NSMenuItem::separatorItem() {
  auto item = std::make_shared<NSMenuItem>();
  item->separator_ = true;
  return item;
}

// An index past the end gives null rather than failing; the pointer belongs to the menu's
// shared_ptr and stays valid while the item remains in the menu.
NSMenuItem* NSMenu::itemAtIndex(size_t index) const {
  return index < items_.size() ? items_[index].get() : nullptr;
}

// A linear search: with duplicate titles the first one in menu order wins, and no match gives
// null.
NSMenuItem* NSMenu::itemWithTitle(const std::string& title) const {
  for (const auto& item : items_)
    if (item->title() == title) return item.get();
  return nullptr;
}

// An index past the end is ignored, so removing from an empty menu does nothing.
void NSMenu::removeItemAtIndex(size_t index) {
  if (index < items_.size()) items_.erase(items_.begin() + static_cast<ptrdiff_t>(index));
}

namespace {

// The top call passes depth 0 and depth 8 is still accepted, so nine levels of menus load and a
// tenth fails. `where` grows into a path such as "mainMenu.items[2].items[0]" for error messages;
// on any failure the partly built menu is dropped and null returned.
std::shared_ptr<NSMenu> menuFromItems(const std::string& title, const Value& items,
                                      const std::string& where, std::string* error, int depth) {
  if (depth > 8) {
    if (error) *error = where + ": menus nested too deeply";
    return nullptr;
  }
  auto menu = std::make_shared<NSMenu>(title);
  // A null items value is an empty menu, not an error.
  if (items.isNull()) return menu;
  if (!items.isArray()) {
    if (error) *error = where + ".items: not an array";
    return nullptr;
  }
  for (size_t i = 0; i < items.count(); ++i) {
    Value entry = items.objectAtIndex(i);
    std::string place = where + ".items[" + std::to_string(i) + "]";
    if (!entry.isDictionary()) {
      if (error) *error = place + ": not a dictionary";
      return nullptr;
    }
    // An entry whose separator key is true becomes a separator and its other keys are not read.
    if (entry.objectForKey("separator").boolValue()) {
      menu->addItem(NSMenuItem::separatorItem());
      continue;
    }
    // An empty action string gives a null selector; otherwise the name is registered, so
    // "terminate:" becomes the selector terminate:.
    std::string action = entry.objectForKey("action").stringValue();
    auto item =
        std::make_shared<NSMenuItem>(entry.objectForKey("title").stringValue(),
                                     action.empty() ? nullptr : sel_registerName(action.c_str()),
                                     entry.objectForKey("keyEquivalent").stringValue());
    Value sub = entry.objectForKey("items");
    if (!sub.isNull()) {
      // The submenu is titled like its item, and a failure anywhere below aborts this whole menu
      // with the inner message unchanged.
      auto submenu = menuFromItems(item->title(), sub, place, error, depth + 1);
      if (!submenu) return nullptr;
      item->setSubmenu(submenu);
    }
    menu->addItem(item);
  }
  return menu;
}

// Empty action or key strings leave their key out of the dictionary, so item("About %@",
// "orderFrontStandardAboutPanel:", "") has only title and action.
Value item(const char* title, const char* action, const char* key) {
  Value::DictionaryT d{{"title", Value::string(title)}};
  if (*action) d["action"] = Value::string(action);
  if (*key) d["keyEquivalent"] = Value::string(key);
  return Value::dictionary(std::move(d));
}
Value separator() { return Value::dictionary({{"separator", Value::boolean(true)}}); }
Value menu(const char* title, Value::ArrayT items) {
  return Value::dictionary(
      {{"title", Value::string(title)}, {"items", Value::array(std::move(items))}});
}

}  // namespace

// A message already in *error is kept when the value is not a dictionary; the other failures
// overwrite it. An empty controllerClass counts as missing.
std::optional<InterfaceFile> interfaceFileFromPropertyList(const Value& plist, std::string* error) {
  if (!plist.isDictionary()) {
    if (error && error->empty()) *error = "not a dictionary";
    return std::nullopt;
  }
  InterfaceFile nib;
  nib.controllerClass = plist.objectForKey("controllerClass").stringValue();
  if (nib.controllerClass.empty()) {
    if (error) *error = "controllerClass: missing";
    return std::nullopt;
  }
  // The top-level entries are the menu bar's items, each with its menu as submenu.
  nib.mainMenu = menuFromItems("", plist.objectForKey("mainMenu"), "mainMenu", error, 0);
  if (!nib.mainMenu) return std::nullopt;
  return nib;
}

// The "%@" in titles is kept as written here. The result has controllerClass and mainMenu, the two
// keys interfaceFileFromPropertyList reads.
Value defaultInterfaceFile(const std::string& controllerClass) {
  // The application menu comes first; its items 1 and 2 (the parameters command and the
  // separator that goes with it) are dropped by bundles without a parameters panel. The Help
  // menu's first item opens the bundle's help address.
  Value::ArrayT bar{
      menu("%@", {item("About %@", "orderFrontStandardAboutPanel:", ""),
                  item("Parameters…", "parameters:", ","), separator(),
                  item("Hide %@", "hide:", "h"), item("Quit %@", "terminate:", "q")}),
      menu("Window",
           {item("Minimize", "performMiniaturize:", "m"), item("Close", "performClose:", "w")}),
      menu("Help", {item("%@ Help", "showHelp:", "F1")}),
  };
  return Value::dictionary({{"controllerClass", Value::string(controllerClass)},
                            {"mainMenu", Value::array(std::move(bar))}});
}
