// The programs' operator new and delete: the C++ runtime's own are a few bytes
// each on pages of their own, far from the rest of the code a chat runs, and every
// page a program runs is a page resident. These sit beside our code and behave as
// the runtime's do (the new-handler is asked until it gives up, then bad_alloc).
// The sanitizer builds keep the sanitizer's own, which check every delete.
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NATTER_RUNTIME_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define NATTER_RUNTIME_ALLOCATOR 1
#endif

#ifndef NATTER_RUNTIME_ALLOCATOR

namespace {

void* Allocate(std::size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* p = std::malloc(size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#endif
