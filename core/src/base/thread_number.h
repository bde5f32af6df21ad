#pragma once

// Small numbers for live threads: a thread's number is the lowest one free
// when it first asks, and it is given back when the thread ends, so threads
// alive at one time never share a number and a new thread reuses an old
// one's. Callers spread per-thread state by it (lanes, stripes).

#include <cstddef>

namespace tavrilo {

// The calling thread's number; the same for the thread's whole life.
[[nodiscard]] size_t thread_number();

}  // namespace tavrilo
