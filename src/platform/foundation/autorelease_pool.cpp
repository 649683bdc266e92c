// The root class and the autorelease pool as runtime classes. The pool's implementations are
// taken once at set-up and called directly on every frame, so they are real methods here.
#include "platform/foundation.h"

namespace zz_runtime_detail {
void pushAutoreleaseScope();
void popAutoreleaseScope();
}  // namespace zz_runtime_detail

namespace {

// The zone argument is ignored; the receiver is the class itself, cast from id, and gets a fresh
// instance.
id poolAllocWithZone(id cls, SEL, void*) {
  return class_createInstance(reinterpret_cast<Class>(cls));
}
id poolInit(id self, SEL) {
  zz_runtime_detail::pushAutoreleaseScope();
  return self;
}
// Pops the scope pushed by init, then releases the pool object, so drain must come once after each
// init.
void poolDrain(id self, SEL) {
  zz_runtime_detail::popAutoreleaseScope();
  objc_release(self);
}
// Calls the two implementations directly rather than sending alloc and init; neither reads its
// selector, so null is passed.
id poolNew(id cls, SEL) { return poolInit(poolAllocWithZone(cls, nullptr, nullptr), nullptr); }

void addPoolMethods(Class cls) {
  class_addClassMethod(cls, sel_registerName("allocWithZone:"), imp_cast(&poolAllocWithZone),
                       "@@:^v");
  class_addClassMethod(cls, sel_registerName("new"), imp_cast(&poolNew), "@@:");
  class_addMethod(cls, sel_registerName("init"), imp_cast(&poolInit), "@@:");
  class_addMethod(cls, sel_registerName("drain"), imp_cast(&poolDrain), "v@:");
}

const RuntimeClass<objc_object> rootClass("NSObject", nullptr);
const RuntimeClass<NSAutoreleasePool> poolClass("NSAutoreleasePool", "NSObject", &addPoolMethods);

}  // namespace

namespace {
// One freed pool block per thread, kept for the next allocation of the same size and freed at
// thread exit by the destructor.
struct SparePool {
  void* memory = nullptr;
  size_t size = 0;
  ~SparePool() { ::operator delete(memory); }
};
thread_local SparePool sparePool;
}  // namespace

void* NSAutoreleasePool::operator new(size_t size) {
  if (sparePool.memory && sparePool.size == size) {
    void* p = sparePool.memory;
    sparePool.memory = nullptr;
    return p;
  }
  return ::operator new(size);
}

// Only one block is parked: a delete while a spare is already held goes to the global delete.
void NSAutoreleasePool::operator delete(void* p, size_t size) {
  if (sparePool.memory == nullptr) {
    sparePool.memory = p;
    sparePool.size = size;
  } else {
    ::operator delete(p);
  }
}

Class NSAutoreleasePoolClass() { return zzClassOf<NSAutoreleasePool>(); }

// Pushes and pops the same scopes as init and drain, with no pool object.
AutoreleaseScope::AutoreleaseScope() { zz_runtime_detail::pushAutoreleaseScope(); }
AutoreleaseScope::~AutoreleaseScope() { zz_runtime_detail::popAutoreleaseScope(); }
