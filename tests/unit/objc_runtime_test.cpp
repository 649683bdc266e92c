/*
 * Registers a two-class hierarchy with the project's Objective-C runtime layer and checks class
 * and selector lookup, message dispatch up the superclass chain, method replacement and addition,
 * ivar offsets, and autorelease scopes. The classes are built at static initialisation from C++
 * structs whose fields are registered as ivars at their own offsets, so a field written through
 * the struct can be read back through the runtime. All the tests share these registered classes.
 * The replacement test puts the old implementation back before it ends, while the methods added by
 * the addition test stay on both classes for the rest of the run.
 */
#include "platform/objc_runtime.h"

#include <gtest/gtest.h>

namespace {

// A small hierarchy registered the way the engine and the player register theirs.
struct Base : objc_object {
  // sum:with: adds this to its two arguments; it is still 0 on a fresh instance, which is why 20
  // and 3 give 23.
  int32_t counter = 0;
  double weight = 0;
};
struct Derived : Base {
  uint32_t index = 7;
};

// Each implementation returns a different number, so a result tells which one was dispatched.
int baseValue(id, SEL) { return 1; }
int derivedValue(id, SEL) { return 2; }
int replacement(id, SEL) { return 3; }
int added(id, SEL) { return 4; }
int classValue(id, SEL) { return 10; }
int sum(id self, SEL, int a, int b) { return static_cast<Base*>(self)->counter + a + b; }

void setupBase(Class cls) {
  class_addMethod(cls, sel_registerName("value"), imp_cast(&baseValue), "i@:");
  // The same implementation under two selectors; Derived overrides only value, so inherited can
  // only be found on Base.
  class_addMethod(cls, sel_registerName("inherited"), imp_cast(&baseValue), "i@:");
  class_addMethod(cls, sel_registerName("sum:with:"), imp_cast(&sum), "i@:ii");
  // Registered only on Base, so finding it through Derived shows that class methods follow the
  // superclass chain too.
  class_addClassMethod(cls, sel_registerName("classValue"), imp_cast(&classValue), "i@:");
  class_addIvar(cls, "counter", ZZ_IVAR_OFFSET(Base, counter), sizeof(int32_t), "i");
  class_addIvar(cls, "weight", ZZ_IVAR_OFFSET(Base, weight), sizeof(double), "d");
}
void setupDerived(Class cls) {
  class_addMethod(cls, sel_registerName("value"), imp_cast(&derivedValue), "i@:");
  class_addIvar(cls, "index", ZZ_IVAR_OFFSET(Derived, index), sizeof(uint32_t), "I");
}

// Derived is registered before its superclass on purpose: static initialisers run in no fixed
// order across files, and the runtime must resolve the superclass by name later.
const RuntimeClass<Derived> derivedClass("RuntimeTestDerived", "RuntimeTestBase", &setupDerived);
const RuntimeClass<Base> baseClass("RuntimeTestBase", "NSObject", &setupBase);

TEST(ObjcRuntime, LooksUpClassesAndMethodsThroughTheSuperclassChain) {
  Class base = objc_getClass("RuntimeTestBase");
  Class derived = objc_getClass("RuntimeTestDerived");
  ASSERT_NE(base, nullptr);
  ASSERT_NE(derived, nullptr);
  EXPECT_EQ(class_getSuperclass(derived), base);
  EXPECT_EQ(objc_getClass("NoSuchClass"), nullptr);

  id obj = class_createInstance(derived);
  EXPECT_EQ(object_getClass(obj), derived);
  EXPECT_EQ(objc_send<int>(obj, sel_registerName("value")), 2);      // own
  EXPECT_EQ(objc_send<int>(obj, sel_registerName("inherited")), 1);  // inherited
  // The extra parentheses keep the template's commas from splitting the macro arguments.
  EXPECT_EQ((objc_send<int, int, int>(obj, sel_registerName("sum:with:"), 20, 3)), 23);
  EXPECT_EQ(objc_sendClass<int>(derived, sel_registerName("classValue")), 10);
  // value exists only as an instance method, so a class-method lookup on Derived finds nothing.
  EXPECT_EQ(class_getClassMethod(derived, sel_registerName("value")), nullptr);
  EXPECT_TRUE(isKindOfClass(obj, base));
  // An unknown selector throws NSException rather than returning zero, unlike a message to null.
  EXPECT_THROW(objc_send<int>(obj, sel_registerName("missing")), NSException);
  EXPECT_EQ(objc_send<int>(nullptr, sel_registerName("value")), 0);  // message to nothing
  objc_release(obj);
}

TEST(ObjcRuntime, NullInputsYieldNothing) {
  SEL value = sel_registerName("value");
  EXPECT_EQ(class_getInstanceMethod(nullptr, value), nullptr);
  EXPECT_EQ(class_getClassMethod(nullptr, value), nullptr);
  EXPECT_EQ(method_getImplementation(nullptr), nullptr);
  // With no method there is no previous implementation to give back.
  EXPECT_EQ(method_setImplementation(nullptr, imp_cast(&replacement)), nullptr);
  EXPECT_EQ(class_getInstanceVariable(nullptr, "counter"), nullptr);
  EXPECT_EQ(ivar_getOffset(nullptr), 0);
  // Registering the same name again gives back the same selector, so selectors compare by
  // identity.
  EXPECT_EQ(sel_registerName("value"), value);  // interned
  EXPECT_STREQ(sel_getName(value), "value");
}

TEST(ObjcRuntime, ReplacementAffectsTheClassThatOwnsTheMethodAndReturnsThePrevious) {
  Class base = objc_getClass("RuntimeTestBase");
  Class derived = objc_getClass("RuntimeTestDerived");
  SEL inherited = sel_registerName("inherited");
  // Taken from Base, where inherited is defined. Derived has no entry of its own, so the
  // replacement is what its instances dispatch to.
  Method m = class_getInstanceMethod(base, inherited);
  IMP before = method_setImplementation(m, imp_cast(&replacement));
  EXPECT_EQ(before, imp_cast(&baseValue));
  // The subclass inherits the replacement, and a previously taken implementation still works.
  id obj = class_createInstance(derived);
  EXPECT_EQ(objc_send<int>(obj, inherited), 3);
  // objc_callImp calls the saved pointer directly, without lookup, so it still reaches baseValue
  // and returns 1.
  EXPECT_EQ(objc_callImp<int>(before, obj, inherited), 1);
  // Restores baseValue so later tests that share the class see it again.
  method_setImplementation(m, before);
  EXPECT_EQ(objc_send<int>(obj, inherited), 1);
  objc_release(obj);
}

TEST(ObjcRuntime, AddMethodLeavesAnOwnImplementationAndOverridesAnInheritedOne) {
  Class base = objc_getClass("RuntimeTestBase");
  Class derived = objc_getClass("RuntimeTestDerived");
  SEL value = sel_registerName("value");
  // Adding a selector the class already implements itself returns false and keeps derivedValue.
  EXPECT_FALSE(class_addMethod(derived, value, imp_cast(&added), "i@:"));
  EXPECT_EQ(class_getMethodImplementation(derived, value), imp_cast(&derivedValue));

  SEL extra = sel_registerName("runtimeTestExtra");
  EXPECT_TRUE(class_addMethod(base, extra, imp_cast(&baseValue), "i@:"));
  // Base already has runtimeTestExtra, but Derived has no entry of its own, so the add succeeds
  // and overrides it for Derived only.
  EXPECT_TRUE(class_addMethod(derived, extra, imp_cast(&added), "i@:"));
  EXPECT_EQ(class_getMethodImplementation(derived, extra), imp_cast(&added));
  EXPECT_EQ(class_getMethodImplementation(base, extra), imp_cast(&baseValue));
}

TEST(ObjcRuntime, IvarOffsetsReachTheFieldsOfInstances) {
  Class derived = objc_getClass("RuntimeTestDerived");
  auto* obj = static_cast<Derived*>(class_createInstance(derived));
  obj->counter = 41;
  obj->weight = 2.5;
  obj->index = 99;
  auto* bytes = reinterpret_cast<char*>(obj);
  // counter is found on Base through Derived, and all three offsets index into the same instance
  // bytes.
  Ivar counter = class_getInstanceVariable(derived, "counter");  // found in the superclass
  Ivar weight = class_getInstanceVariable(derived, "weight");
  Ivar index = class_getInstanceVariable(derived, "index");
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(*reinterpret_cast<int32_t*>(bytes + ivar_getOffset(counter)), 41);
  EXPECT_EQ(*reinterpret_cast<double*>(bytes + ivar_getOffset(weight)), 2.5);
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(bytes + ivar_getOffset(index)), 99u);
  EXPECT_EQ(class_getInstanceVariable(objc_getClass("RuntimeTestBase"), "index"), nullptr);
  // A second ivar named index on the same class is refused.
  EXPECT_FALSE(class_addIvar(derived, "index", 0, 4, "I"));
  objc_release(obj);
}

TEST(ObjcRuntime, AutoreleaseScopesReleaseOnDrain) {
  Class base = objc_getClass("RuntimeTestBase");
  id obj = class_createInstance(base);
  objc_retain(obj);  // keep one reference to observe the count
  {
    id pool = objc_sendClass<id>(objc_getClass("NSAutoreleasePool"), sel_registerName("new"));
    // Autorelease defers one release to the innermost pool, so the count stays at 2 until the
    // drain brings it to 1.
    objc_autorelease(obj);
    EXPECT_EQ(obj->retainCount.load(), 2);
    objc_send(pool, sel_registerName("drain"));
  }
  EXPECT_EQ(obj->retainCount.load(), 1);
  EXPECT_THROW(objc_autorelease(obj), NSException);  // no scope on this thread
  objc_release(obj);
}

}  // namespace
