// Every form of operator new in the program comes through here and calls noteAllocation(),
// which the benchmark that includes this header defines. Include it in exactly one file of a
// program: it replaces the global allocation functions.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <new>

void noteAllocation();

namespace counting_allocator {
inline void* counted(size_t size) {
  noteAllocation();
  return std::malloc(size == 0 ? 1 : size);
}
inline void* countedAligned(size_t size, std::align_val_t alignment) {
  noteAllocation();
  void* p = nullptr;
  size_t a = std::max(static_cast<size_t>(alignment), sizeof(void*));
  return posix_memalign(&p, a, size == 0 ? 1 : size) == 0 ? p : nullptr;
}
}  // namespace counting_allocator

void* operator new(size_t size) {
  if (void* p = counting_allocator::counted(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return counting_allocator::counted(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return counting_allocator::counted(size);
}
void* operator new(size_t size, std::align_val_t alignment) {
  if (void* p = counting_allocator::countedAligned(size, alignment)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return operator new(size, alignment);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
