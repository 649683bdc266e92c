// The object runtime: named classes, selectors, replaceable methods and instance variables.
//
// What it offers, one line of contract each (thread; ownership; failure):
//   sel_registerName(name)            any thread; interned for the process; never fails
//   sel_getName(sel)                  any thread; the interned text; "" for null
//   objc_getClass(name)               any thread; the class or null when none is registered
//   objc_registerClass(spec)          static initialisation or main thread before other threads;
//                                     the runtime owns the class; aborts on a duplicate name
//   class_getSuperclass(cls)          any thread; null for a root class or a null class
//   class_getName(cls)                any thread; "" for a null class
//   class_createInstance(cls)         any thread; the caller owns one reference; null for a null
//                                     class or a class without a factory
//   class_getInstanceMethod(cls,sel)  any thread; searches the superclass chain; null for a null
//                                     class, a null selector or a missing method
//   class_getClassMethod(cls,sel)     as above, for class methods
//   class_getMethodImplementation     any thread; the implementation found through the chain, or
//                                     null (this runtime has no forwarding)
//   class_addMethod(cls,sel,imp,t)    main thread during start-up; adds to the class itself; NO and
//                                     no change when the class itself already implements `sel`
//                                     (an inherited implementation is overridden, not replaced)
//   class_addIvar(cls,name,off,size)  during class registration; NO for a duplicate name
//   class_getInstanceVariable         any thread; searches the superclass chain; null if missing
//   method_getImplementation(m)       any thread; null for a null method
//   method_setImplementation(m,imp)   any thread; returns the previous implementation; does
//                                     nothing and returns null for a null method
//   method_getName(m)                 the selector; null for a null method
//   ivar_getOffset(iv), ivar_getName  byte offset from the start of the object; 0 / "" for null
//   object_getClass(obj)              the class of an object, null for null
//   methodForSelector(obj,sel)        class_getMethodImplementation(object_getClass(obj), sel)
//   instanceMethodForSelector(cls,s)  class_getMethodImplementation(cls, s)
//   respondsToSelector(obj,sel)       YES when the object's class (or its chain) implements sel
//   objc_send<R>(obj, sel, args...)   typed message send; a message to null yields R{}; an
//                                     unknown selector raises NSInvalidArgumentException
//   objc_sendClass<R>(cls, sel, ...)  the same for class methods (receiver is the class object)
//   retain/release/autorelease        reference counting, any thread; see NSObject below
//
// Implementations (IMPs) are plain functions of the shape (receiver, selector, arguments...).
// They are stored type-erased as IMP and cast back by the caller, exactly as the platform does;
// a mismatch between the stored function and the cast is the caller's mistake.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

using BOOL = bool;
constexpr BOOL YES = true;
constexpr BOOL NO = false;

struct objc_class;
struct objc_selector;
struct objc_method;
struct objc_ivar;
struct objc_object;

using Class = objc_class*;
using SEL = const objc_selector*;
using Method = objc_method*;
using Ivar = objc_ivar*;
using id = objc_object*;
using IMP = void (*)();

// The root of every runtime object. Objects are C++ objects; the runtime knows their class
// (`isa`) so that messages can be dispatched by selector and fields found by name.
struct objc_object {
  Class isa = nullptr;
  std::atomic<int32_t> retainCount{1};
  objc_object() = default;
  objc_object(const objc_object&) = delete;
  objc_object& operator=(const objc_object&) = delete;
  virtual ~objc_object() = default;
};

// Raised for runtime misuse and by framework code (the platform's exceptions).
class NSException : public std::exception {
 public:
  NSException(std::string name, std::string reason)
      : name_(std::move(name)), reason_(std::move(reason)), what_(name_ + ": " + reason_) {}
  const char* what() const noexcept override { return what_.c_str(); }
  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string name_, reason_, what_;
};

inline const char* const NSInvalidArgumentException = "NSInvalidArgumentException";
inline const char* const NSInternalInconsistencyException = "NSInternalInconsistencyException";

SEL sel_registerName(const char* name);
const char* sel_getName(SEL sel);

// A selector literal resolved once per call site.
#define ZZ_SEL(text)                                      \
  ([]() -> SEL {                                          \
    static const SEL zzSelector = sel_registerName(text); \
    return zzSelector;                                    \
  }())

// Everything the runtime needs to know to register a class.
struct ClassSpec {
  const char* name = nullptr;
  const char* superclassName = nullptr;  // null for a root class
  id (*factory)() = nullptr;             // creates one instance (retain count 1); may be null
};

Class objc_registerClass(const ClassSpec& spec);
Class objc_getClass(const char* name);
Class class_getSuperclass(Class cls);
const char* class_getName(Class cls);
id class_createInstance(Class cls);

Method class_getInstanceMethod(Class cls, SEL sel);
Method class_getClassMethod(Class cls, SEL sel);
IMP class_getMethodImplementation(Class cls, SEL sel);
BOOL class_addMethod(Class cls, SEL sel, IMP imp, const char* types);
// Class methods are added to the class's metaclass; same rule as class_addMethod.
BOOL class_addClassMethod(Class cls, SEL sel, IMP imp, const char* types);

BOOL class_addIvar(Class cls, const char* name, size_t offset, size_t size, const char* types);
Ivar class_getInstanceVariable(Class cls, const char* name);
ptrdiff_t ivar_getOffset(Ivar ivar);
const char* ivar_getName(Ivar ivar);

IMP method_getImplementation(Method m);
IMP method_setImplementation(Method m, IMP imp);
SEL method_getName(Method m);

Class object_getClass(id obj);
// The metaclass: the class object's own class, where class methods live.
Class object_getClass(Class cls);
IMP methodForSelector(id obj, SEL sel);
IMP methodForSelector(Class cls, SEL sel);  // a class method's implementation
IMP instanceMethodForSelector(Class cls, SEL sel);
BOOL respondsToSelector(id obj, SEL sel);
BOOL isKindOfClass(id obj, Class cls);

// Reference counting. `release` destroys the object when the count reaches zero.
id objc_retain(id obj);
void objc_release(id obj);
// Hands the object to the innermost autorelease scope of the calling thread; with no scope the
// object is released at once is not what the platform does, so a missing scope is reported
// (NSInternalInconsistencyException) rather than leaking silently.
id objc_autorelease(id obj);

[[noreturn]] void objc_raiseUnrecognized(id receiver, SEL sel);

// The class object is itself an object (its isa is the metaclass), so a class method's
// receiver is the class, passed as `id`.
id objc_classAsObject(Class cls);

template <class T>
T zzZeroResult() {
  if constexpr (std::is_void_v<T>) {
    return;
  } else {
    return T{};
  }
}

template <class R = void, class... A>
R objc_send(id self, SEL sel, A... args) {
  if (self == nullptr) return zzZeroResult<R>();
  IMP imp = class_getMethodImplementation(object_getClass(self), sel);
  if (imp == nullptr) objc_raiseUnrecognized(self, sel);
  return reinterpret_cast<R (*)(id, SEL, A...)>(imp)(self, sel, std::forward<A>(args)...);
}

template <class R = void, class... A>
R objc_sendClass(Class cls, SEL sel, A... args) {
  if (cls == nullptr) return zzZeroResult<R>();
  return objc_send<R, A...>(objc_classAsObject(cls), sel, std::forward<A>(args)...);
}

// Calls an implementation taken earlier (methodForSelector and friends) with its own receiver
// and selector: the per-frame path's way of calling without dispatch.
template <class R = void, class... A>
R objc_callImp(IMP imp, id self, SEL sel, A... args) {
  return reinterpret_cast<R (*)(id, SEL, A...)>(imp)(self, sel, std::forward<A>(args)...);
}

template <class F>
IMP imp_cast(F* fn) {
  return reinterpret_cast<IMP>(fn);
}

// An owning reference to a runtime object (retain on copy, release on destruction).
template <class T>
class StrongRef {
 public:
  StrongRef() = default;
  // Adopts a reference the caller already owns (e.g. from class_createInstance).
  static StrongRef adopt(T* p) {
    StrongRef r;
    r.p_ = p;
    return r;
  }
  static StrongRef retain(T* p) {
    if (p) objc_retain(p);
    return adopt(p);
  }
  StrongRef(const StrongRef& o) : p_(o.p_) {
    if (p_) objc_retain(p_);
  }
  StrongRef(StrongRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  StrongRef& operator=(StrongRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~StrongRef() {
    if (p_) objc_release(p_);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() { StrongRef().swap(*this); }
  void swap(StrongRef& o) noexcept { std::swap(p_, o.p_); }

 private:
  T* p_ = nullptr;
};

// Registers a C++ class as a runtime class from a static initialiser; `setup` adds its methods
// and instance variables. The superclass may be registered later (static initialisers run in no
// fixed order): it is resolved by name on first use. `zzClassOf<T>()` returns the class.
//   static RuntimeClass<RunnerView> registration("RunnerView", "NSView", &addRunnerViewMethods);
template <class T>
Class& zzClassSlot() {
  static Class slot = nullptr;
  return slot;
}
template <class T>
Class zzClassOf() {
  return zzClassSlot<T>();
}
template <class T>
T* zzNewInstance() {
  return static_cast<T*>(class_createInstance(zzClassOf<T>()));
}
template <class T>
struct RuntimeClass {
  RuntimeClass(const char* name, const char* superclassName, void (*setup)(Class) = nullptr) {
    ClassSpec spec{name, superclassName, []() -> id { return new T(); }};
    Class cls = objc_registerClass(spec);
    zzClassSlot<T>() = cls;
    if (setup) setup(cls);
  }
};

// Byte offset of a field, for class_addIvar. The runtime's objects are not standard-layout (they
// have a virtual destructor), for which offsetof is only conditionally supported; GCC and Clang
// support it for single non-virtual inheritance, which is all the runtime uses.
#define ZZ_IVAR_OFFSET(Type, field)                           \
  ([]() -> size_t {                                           \
    _Pragma("GCC diagnostic push");                           \
    _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\""); \
    return offsetof(Type, field);                             \
    _Pragma("GCC diagnostic pop");                            \
  }())
