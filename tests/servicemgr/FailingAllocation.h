// Replaces the global operator new of the test program so that a test can make one chosen
// allocation fail: while a size is set, every allocation of at least that many bytes raises
// std::bad_alloc. A text longer than anything else in play picks out the copy under test (at
// least, since a string's capacity may be rounded up: libc++ does).
#ifndef TESRAL_TESTS_FAILING_ALLOCATION_H
#define TESRAL_TESTS_FAILING_ALLOCATION_H

#include <cstddef>

// 0 lets every allocation succeed again.
void FailAllocationsOfSize(std::size_t size);

#endif  // TESRAL_TESTS_FAILING_ALLOCATION_H
