/*
 * Tests three things: that the built-in interface file has the menu layout set-up code relies on,
 * that malformed property lists are refused with an error naming where they went wrong, and how
 * NSApplication routes an action. The routing test uses a runtime class whose one added method,
 * showHelp:, appends the selector's name to received, so counting entries shows which object
 * handled each action.
 */
#include <gtest/gtest.h>

#include "platform/appkit.h"

namespace {

// Shorthand for the string values in the property-list cases.
Value str(const char* s) { return Value::string(s); }

TEST(InterfaceFile, TheDefaultFileHasTheMenusSetUpExpects) {
  std::string error;
  auto nib = interfaceFileFromPropertyList(defaultInterfaceFile("RunnerController"), &error);
  ASSERT_TRUE(nib) << error;
  EXPECT_EQ(nib->controllerClass, "RunnerController");
  // Item 0 of the main menu is the application menu, which holds the parameters command and quit.
  NSMenu* app = nib->mainMenu->itemAtIndex(0)->submenu();
  ASSERT_NE(app, nullptr);
  // Items 1 and 2: the parameters command and its companion, removed together.
  EXPECT_EQ(app->itemAtIndex(1)->action(), sel_registerName("parameters:"));
  EXPECT_TRUE(app->itemAtIndex(2)->isSeparatorItem());
  NSMenuItem* help = nib->mainMenu->itemWithTitle("Help");
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->submenu()->itemAtIndex(0)->action(), sel_registerName("showHelp:"));
  bool quits = false;
  // Searches the whole application menu instead of a fixed index, so only the presence of an item
  // with both the terminate: action and the "q" key matters.
  for (const auto& item : app->itemArray())
    quits |= item->action() == sel_registerName("terminate:") && item->keyEquivalent() == "q";
  EXPECT_TRUE(quits);
}

TEST(InterfaceFile, UnusableFilesSayWhy) {
  struct Case {
    const char* name;
    Value plist;
    const char* errorPart;
  } cases[] = {
      {"not a dictionary", Value::array({}), "not a dictionary"},
      {"no controller", Value::dictionary({{"mainMenu", Value::array({})}}), "controllerClass"},
      {"menu not an array",
       Value::dictionary({{"controllerClass", str("C")}, {"mainMenu", str("x")}}), "mainMenu"},
      {"item not a dictionary",
       Value::dictionary(
           {{"controllerClass", str("C")},
            {"mainMenu", Value::array({Value::dictionary(
                             {{"title", str("A")}, {"items", Value::array({str("oops")})}})})}}),
       "mainMenu.items[0].items[0]"},
  };
  // Each case must fail, and its error must contain the path of the bad part; in the last case the
  // first entry of the first menu's items is reported as mainMenu.items[0].items[0].
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(interfaceFileFromPropertyList(c.plist, &error)) << c.name;
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.name << ": " << error;
  }
}

// The objc_object header comes first, so record can cast self straight to ActionTarget and reach
// received.
struct ActionTarget : objc_object {
  std::vector<std::string> received;
};
// The method body for showHelp:; the type string "v@:@" says it returns nothing and takes self,
// the selector and one object, the sender.
void record(id self, SEL sel, id) {
  static_cast<ActionTarget*>(self)->received.push_back(sel_getName(sel));
}
void setupTarget(Class cls) {
  class_addMethod(cls, sel_registerName("showHelp:"), imp_cast(&record), "v@:@");
}
const RuntimeClass<ActionTarget> targetClass("ApplicationTestTarget", "NSObject", &setupTarget);

TEST(Application, ActionsGoToTheTargetThenTheDelegate) {
  auto* target = zzNewInstance<ActionTarget>();
  auto* delegate = zzNewInstance<ActionTarget>();
  NSApplication app;
  app.setDelegate(delegate);
  // With an explicit target, that target handles the action; with nullptr, it falls to the
  // delegate.
  EXPECT_TRUE(app.sendAction(sel_registerName("showHelp:"), target, nullptr));
  EXPECT_TRUE(app.sendAction(sel_registerName("showHelp:"), nullptr, nullptr));
  // Neither object has unknownAction:, so sendAction reports false and logs nothing.
  EXPECT_FALSE(app.sendAction(sel_registerName("unknownAction:"), target, nullptr));
  EXPECT_EQ(target->received.size(), 1u);
  EXPECT_EQ(delegate->received.size(), 1u);
  // Both instances were made with zzNewInstance, and the test releases them itself.
  objc_release(target);
  objc_release(delegate);
}

}  // namespace
