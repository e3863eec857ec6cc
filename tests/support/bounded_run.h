// Running code under test in a child process with a time bound.
//
// Code that opens a fixed path may meet a FIFO there and wait for a writer
// or reader that never comes. A test that must show that it does not runs
// the code through RunBounded: a child process (a process group of its
// own, so that the shells and tools it starts go with it) runs the
// function, and the test gets its result, or learns that it did not end in
// time, in which case the whole group is killed.
#ifndef QIROTEST_BOUNDED_RUN_H
#define QIROTEST_BOUNDED_RUN_H

#include <functional>

namespace qirotest {

struct BoundedResult {
    bool bEnded = false;  // the function returned within the bound
    int value = -1;       // what it returned, when it did
};

// Runs fn in a forked child and waits for it at most seconds. Whatever fn
// changes in memory stays in the child; only its result comes back.
BoundedResult RunBounded(const std::function<int()> &fn, int seconds);

} // namespace qirotest

#endif
