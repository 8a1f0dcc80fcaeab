// How much stack a piece of work needs: it runs on a thread of its own whose stack is painted
// first, and the deepest byte it changed counts (the thread's own start and end included).
// Shared by the reading tests, which bound it, and the reading benchmark, which prints it.
#ifndef TESRAL_TESTING_PAINTED_STACK_H
#define TESRAL_TESTING_PAINTED_STACK_H

#include <pthread.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstring>
#include <functional>

namespace tesral_testing {

// Runs `work` on a painted stack of `size` bytes and sets `touched` to the bytes it reached.
// False, with `touched` set to `size`, when the stack cannot be mapped or the thread not started.
inline bool RunOnPaintedStack(std::size_t size, const std::function<void()>& work,
                              std::size_t& touched) {
    const unsigned char paint = 0xA5;
    touched = size;
    void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) {
        return false;
    }
    std::memset(stack, paint, size);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, size);
    pthread_t thread;
    std::function<void()> job = work;
    const bool started = pthread_create(
                             &thread, &attributes,
                             [](void* p) -> void* {
                                 (*static_cast<std::function<void()>*>(p))();
                                 return nullptr;
                             },
                             &job) == 0;
    if (started) {
        pthread_join(thread, nullptr);
        const unsigned char* bytes = static_cast<const unsigned char*>(stack);
        std::size_t untouched = 0;
        while (untouched < size && bytes[untouched] == paint) {
            ++untouched;
        }
        touched = size - untouched;
    }
    pthread_attr_destroy(&attributes);
    munmap(stack, size);
    return started;
}

}  // namespace tesral_testing

#endif  // TESRAL_TESTING_PAINTED_STACK_H
