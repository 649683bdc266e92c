// The object runtime behind objc_runtime.h.
//
// Tables are written during start-up (static registration, launch-time replacements,
// class_addMethod in set-up) and read from any thread afterwards; a shared mutex keeps the
// occasional late write safe. Implementations themselves are atomics so that
// method_setImplementation and a concurrent lookup never tear.
#include "platform/objc_runtime.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Selectors are interned by sel_registerName, so two SELs for the same name are the same pointer
// and are compared and hashed as pointers.
struct objc_selector {
  std::string name;
};

struct objc_method {
  SEL name = nullptr;
  std::atomic<IMP> imp{nullptr};
  std::string types;
};

// Offset and size are stored exactly as class_addIvar was given them; lookup matches by name along
// the superclass chain.
struct objc_ivar {
  std::string name;
  size_t offset = 0;
  size_t size = 0;
  std::string types;
};

// A class is itself an object whose isa is its metaclass, which holds the class methods. Once the
// superclass is resolved, the metaclass's superclass is the superclass's metaclass. Superclasses
// are named rather than pointed to, so a class may be registered before its superclass.
struct objc_class : objc_object {
  std::string name;
  std::string superclassName;
  Class superclass = nullptr;  // resolved by name on first use
  bool superclassResolved = false;
  bool isMeta = false;
  // Builds a bare instance for class_createInstance, which then sets its isa; null means the class
  // cannot be instantiated.
  id (*factory)() = nullptr;
  std::unordered_map<SEL, std::unique_ptr<objc_method>> methods;
  std::vector<std::unique_ptr<objc_ivar>> ivars;
};

namespace {

// One shared mutex guards all three tables and every class's methods and ivars. Each entry is
// owned by a unique_ptr and so keeps a fixed address, and that address is what SEL, Class and
// Method handles point to. Metaclasses are kept apart so that a lookup by name finds only the
// class.
struct Registry {
  std::shared_mutex mutex;
  std::unordered_map<std::string, std::unique_ptr<objc_selector>> selectors;
  std::unordered_map<std::string, std::unique_ptr<objc_class>> classes;
  std::vector<std::unique_ptr<objc_class>> metaclasses;
};

// Never destroyed: classes must outlive every static object that may still send messages.
Registry& registry() {
  // A function-local static is built on the first call, so registrations from other static
  // initialisers find it constructed whatever the initialisation order.
  static Registry* r = new Registry;
  return *r;
}

// Called only with the exclusive lock held. On success it links both the class and its metaclass.
// When the named superclass is not registered yet, nothing is marked resolved, and a later pass
// tries again.
Class resolveSuperclass(Class cls) {
  if (cls->superclassResolved) return cls->superclass;
  if (cls->superclassName.empty()) return nullptr;
  Registry& r = registry();
  auto it = r.classes.find(cls->superclassName);
  if (it == r.classes.end()) return nullptr;
  Class super = it->second.get();
  cls->superclass = super;
  // The metaclass chain mirrors the class chain, so findMethodLocked on a metaclass finds class
  // methods inherited from superclasses.
  cls->isa->superclass = super->isa;
  cls->isa->superclassResolved = true;
  cls->superclassResolved = true;
  return super;
}

// Walks every class, not only new ones; classes already resolved return at once.
void resolveAllLocked() {
  for (auto& [name, cls] : registry().classes) resolveSuperclass(cls.get());
}

// Follows only the superclass links resolved so far. The nearest class defining sel wins, so a
// subclass's method shadows its superclass's.
Method findMethodLocked(Class cls, SEL sel) {
  for (Class c = cls; c != nullptr; c = c->superclass) {
    auto it = c->methods.find(sel);
    if (it != c->methods.end()) return it->second.get();
  }
  return nullptr;
}

// Superclasses are resolved under the exclusive lock once, the first time anything is looked
// up after a registration, so lookups proper need only the shared lock.
std::atomic<bool> allResolved{true};

// The fast path is a single acquire load. If two threads find the flag false, both take the
// exclusive lock in turn and the second finds nothing left to do. The flag is set true even when
// some superclass is still unregistered; that superclass's own registration clears it again, so
// the waiting class is linked then.
void ensureResolved() {
  if (allResolved.load(std::memory_order_acquire)) return;
  std::unique_lock lock(registry().mutex);
  resolveAllLocked();
  allResolved.store(true, std::memory_order_release);
}

// A thread's autorelease scopes. The storage stays between scopes, so that the display link's
// one scope per frame allocates nothing once the first frames have sized it.
struct AutoreleaseStack {
  std::vector<std::vector<id>> scopes;  // scopes[0 .. depth) are open
  size_t depth = 0;
  std::vector<id> draining;  // reused by the pop that empties a scope
};
// Created on a thread's first push; an autorelease before that throws.
thread_local std::unique_ptr<AutoreleaseStack> autoreleaseStack;

}  // namespace

// Looks up under the shared lock first. On a miss it retakes the lock exclusively and goes through
// operator[], so a selector another thread inserted in between is returned rather than replaced. A
// null name gives null.
SEL sel_registerName(const char* name) {
  if (name == nullptr) return nullptr;
  Registry& r = registry();
  {
    std::shared_lock lock(r.mutex);
    auto it = r.selectors.find(name);
    if (it != r.selectors.end()) return it->second.get();
  }
  std::unique_lock lock(r.mutex);
  auto& slot = r.selectors[name];
  if (!slot) slot = std::make_unique<objc_selector>(objc_selector{name});
  return slot.get();
}

// Null gives an empty string rather than null, so callers can print or concatenate the result
// directly.
const char* sel_getName(SEL sel) { return sel ? sel->name.c_str() : ""; }

Class objc_registerClass(const ClassSpec& spec) {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  if (spec.name == nullptr || r.classes.count(spec.name)) {
    std::fprintf(stderr, "objc_registerClass: class %s registered twice or unnamed\n",
                 spec.name ? spec.name : "(null)");
    std::abort();
  }
  auto cls = std::make_unique<objc_class>();
  auto meta = std::make_unique<objc_class>();
  cls->name = spec.name;
  cls->superclassName = spec.superclassName ? spec.superclassName : "";
  // A class without a superclass name needs no resolving; otherwise both the class and its
  // metaclass wait for ensureResolved.
  cls->superclassResolved = spec.superclassName == nullptr;
  cls->factory = spec.factory;
  meta->name = spec.name;
  meta->isMeta = true;
  meta->superclassResolved = cls->superclassResolved;
  cls->isa = meta.get();
  Class result = cls.get();
  // result stays valid after the move because the class lives on the heap under its unique_ptr.
  r.metaclasses.push_back(std::move(meta));
  r.classes[spec.name] = std::move(cls);
  // Cleared with the lock held, so the next lookup on any thread links the new class, and any
  // class that was waiting for it, before it searches.
  allResolved.store(false, std::memory_order_release);
  return result;
}

Class objc_getClass(const char* name) {
  if (name == nullptr) return nullptr;
  ensureResolved();
  Registry& r = registry();
  std::shared_lock lock(r.mutex);
  auto it = r.classes.find(name);
  return it == r.classes.end() ? nullptr : it->second.get();
}

Class class_getSuperclass(Class cls) {
  if (cls == nullptr) return nullptr;
  ensureResolved();
  // Null while the superclass is named but still unregistered.
  return cls->superclass;
}

const char* class_getName(Class cls) { return cls ? cls->name.c_str() : ""; }

// obj->isa is overwritten with cls, so a factory shared by subclasses still yields an instance of
// the class asked for; a null result from the factory passes through.
id class_createInstance(Class cls) {
  if (cls == nullptr || cls->factory == nullptr) return nullptr;
  id obj = cls->factory();
  if (obj) obj->isa = cls;
  return obj;
}

Method class_getInstanceMethod(Class cls, SEL sel) {
  if (cls == nullptr || sel == nullptr) return nullptr;
  ensureResolved();
  std::shared_lock lock(registry().mutex);
  return findMethodLocked(cls, sel);
}

// Accepts either a class or a metaclass; a class is replaced by its metaclass, where class methods
// live.
Method class_getClassMethod(Class cls, SEL sel) {
  if (cls == nullptr) return nullptr;
  return class_getInstanceMethod(cls->isMeta ? cls : cls->isa, sel);
}

IMP class_getMethodImplementation(Class cls, SEL sel) {
  return method_getImplementation(class_getInstanceMethod(cls, sel));
}

// Adds to this class only. A selector the class already defines itself is refused with NO and
// keeps its old implementation, while one defined only by a superclass is overridden. allResolved
// is not touched because superclass links do not change.
BOOL class_addMethod(Class cls, SEL sel, IMP imp, const char* types) {
  if (cls == nullptr || sel == nullptr || imp == nullptr) return NO;
  std::unique_lock lock(registry().mutex);
  auto& slot = cls->methods[sel];
  if (slot) return NO;
  slot = std::make_unique<objc_method>();
  slot->name = sel;
  slot->imp.store(imp);
  slot->types = types ? types : "";
  return YES;
}

BOOL class_addClassMethod(Class cls, SEL sel, IMP imp, const char* types) {
  if (cls == nullptr) return NO;
  return class_addMethod(cls->isMeta ? cls : cls->isa, sel, imp, types);
}

// Names need only be unique within one class; a subclass may reuse a superclass's ivar name, and
// class_getInstanceVariable then finds the subclass's ivar first.
BOOL class_addIvar(Class cls, const char* name, size_t offset, size_t size, const char* types) {
  if (cls == nullptr || name == nullptr) return NO;
  std::unique_lock lock(registry().mutex);
  for (auto& iv : cls->ivars)
    if (iv->name == name) return NO;
  auto iv = std::make_unique<objc_ivar>();
  iv->name = name;
  iv->offset = offset;
  iv->size = size;
  iv->types = types ? types : "";
  cls->ivars.push_back(std::move(iv));
  return YES;
}

Ivar class_getInstanceVariable(Class cls, const char* name) {
  if (cls == nullptr || name == nullptr) return nullptr;
  ensureResolved();
  std::shared_lock lock(registry().mutex);
  for (Class c = cls; c != nullptr; c = c->superclass) {
    for (auto& iv : c->ivars)
      if (iv->name == name) return iv.get();
  }
  return nullptr;
}

ptrdiff_t ivar_getOffset(Ivar ivar) { return ivar ? static_cast<ptrdiff_t>(ivar->offset) : 0; }
const char* ivar_getName(Ivar ivar) { return ivar ? ivar->name.c_str() : ""; }

IMP method_getImplementation(Method m) {
  return m ? m->imp.load(std::memory_order_acquire) : nullptr;
}

// Returns the previous implementation. The Method object stays in place, so Methods looked up
// earlier see the new IMP, and a concurrent load sees either the old one or the new one.
IMP method_setImplementation(Method m, IMP imp) {
  if (m == nullptr) return nullptr;
  return m->imp.exchange(imp, std::memory_order_acq_rel);
}

SEL method_getName(Method m) { return m ? m->name : nullptr; }

Class object_getClass(id obj) { return obj ? obj->isa : nullptr; }
// For a Class this gives its metaclass.
Class object_getClass(Class cls) { return cls ? cls->isa : nullptr; }

IMP methodForSelector(id obj, SEL sel) {
  return class_getMethodImplementation(object_getClass(obj), sel);
}
// A Class receiver is answered from its class methods.
IMP methodForSelector(Class cls, SEL sel) {
  return method_getImplementation(class_getClassMethod(cls, sel));
}
// Finds an instance method of cls without needing an instance.
IMP instanceMethodForSelector(Class cls, SEL sel) {
  return class_getMethodImplementation(cls, sel);
}

BOOL respondsToSelector(id obj, SEL sel) {
  return class_getInstanceMethod(object_getClass(obj), sel) != nullptr;
}

// Walks from the object's class up through its superclasses, so an instance of any subclass of cls
// counts; a null object or class gives NO.
BOOL isKindOfClass(id obj, Class cls) {
  if (obj == nullptr || cls == nullptr) return NO;
  for (Class c = object_getClass(obj); c != nullptr; c = class_getSuperclass(c))
    if (c == cls) return YES;
  return NO;
}

id objc_classAsObject(Class cls) { return cls; }

id objc_retain(id obj) {
  // A relaxed increment is enough, because the caller already holds a reference and nothing here
  // can reach zero.
  if (obj) obj->retainCount.fetch_add(1, std::memory_order_relaxed);
  return obj;
}

void objc_release(id obj) {
  if (obj == nullptr) return;
  // An object whose isa is a metaclass is a class object, owned by the registry and never deleted
  // whatever its count.
  if (obj->isa && obj->isa->isMeta) return;  // class objects live for the process
  // fetch_sub returns the old value, so 1 means this call dropped the last reference. acq_rel
  // makes the deleting thread see the writes of every earlier holder.
  if (obj->retainCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete obj;
}

void objc_raiseUnrecognized(id receiver, SEL sel) {
  throw NSException(NSInvalidArgumentException,
                    std::string(class_getName(object_getClass(receiver))) +
                        " does not recognise selector " + sel_getName(sel));
}

namespace zz_runtime_detail {
// Autorelease scopes are kept per thread; foundation's NSAutoreleasePool pushes and pops them.
void pushAutoreleaseScope() {
  // The stack is created on first use per thread and never shrinks.
  if (!autoreleaseStack) autoreleaseStack = std::make_unique<AutoreleaseStack>();
  AutoreleaseStack& stack = *autoreleaseStack;
  // A slot is added only when every existing slot is open; otherwise the slot an earlier scope
  // used at this depth is reused together with its capacity.
  if (stack.depth == stack.scopes.size()) stack.scopes.emplace_back();
  ++stack.depth;
}
void popAutoreleaseScope() {
  if (!autoreleaseStack || autoreleaseStack->depth == 0) return;
  AutoreleaseStack& stack = *autoreleaseStack;
  --stack.depth;
  // Releasing may open and close scopes of its own (a destructor that autoreleases), which use
  // the slot just closed: the objects move out first, and their storage comes back after.
  std::vector<id> objects;
  objects.swap(stack.draining);
  // After the two swaps, objects holds the closed scope's entries and the slot holds the empty
  // draining buffer. A push made during the releases therefore reuses that slot without
  // allocating.
  objects.swap(stack.scopes[stack.depth]);
  for (size_t i = 0; i < objects.size(); ++i) objc_release(objects[i]);
  objects.clear();
  // The larger buffer goes back to the slot, and the next one goes to draining. For example, with
  // the slot at capacity 64 and draining empty, the slot gets its 64 back and draining stays
  // empty.
  if (stack.scopes[stack.depth].capacity() < objects.capacity())
    objects.swap(stack.scopes[stack.depth]);
  if (stack.draining.capacity() < objects.capacity()) objects.swap(stack.draining);
}
size_t autoreleaseDepth() { return autoreleaseStack ? autoreleaseStack->depth : 0; }
}  // namespace zz_runtime_detail

// Adds the object to the innermost open scope, and that scope's pop releases it once per entry, so
// an object autoreleased twice is released twice.
id objc_autorelease(id obj) {
  if (obj == nullptr) return nullptr;
  // With no scope open on this thread the object is neither kept nor released, and
  // NSInternalInconsistencyException is thrown.
  if (!autoreleaseStack || autoreleaseStack->depth == 0)
    throw NSException(NSInternalInconsistencyException,
                      std::string("autorelease of a ") + class_getName(object_getClass(obj)) +
                          " with no autorelease scope on this thread");
  autoreleaseStack->scopes[autoreleaseStack->depth - 1].push_back(obj);
  return obj;
}
