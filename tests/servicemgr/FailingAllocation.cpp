/*
 * Serves the program's global new and delete from malloc and free, and refuses requests from a
 * chosen size upwards.
 */
#include "FailingAllocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> g_failingSize{0};

}  // namespace

void FailAllocationsOfSize(std::size_t size) {
    g_failingSize = size;
}

void* operator new(std::size_t size) {
    const std::size_t failing = g_failingSize.load();
    if (failing != 0 && size >= failing) throw std::bad_alloc();
    // new must return a non-null pointer even for 0 bytes, which malloc(0) does not promise.
    void* memory = std::malloc(size != 0 ? size : 1);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
