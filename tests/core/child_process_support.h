// Helpers for tests of code that forks: children that report back, the
// helper programs built with the tests, and ways to make a child's fork or
// allocations fail for real.
#ifndef QIROTEST_CHILD_PROCESS_SUPPORT_H
#define QIROTEST_CHILD_PROCESS_SUPPORT_H

#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace qirotest {

// Runs fn in a forked child and returns what it returned: "" when all its
// checks held, else a description of the first that did not. A child that
// dies or exits without reporting gives a text that says so.
std::string InChild(const std::function<std::string()> &fn);

// Path of a helper program built with the tests (tests/helpers/NAME.cpp).
std::string HelperPath(const std::string &name);

// Descriptors open in this process, from /proc/self/fd.
std::vector<int> OpenFds();
bool FdIsOpen(int fd);
bool CloseOnExec(int fd);

// Runs hook in each direct child of this process's following forks, after
// the library's fork handlers; an empty hook stops it.
void SetForkChildHook(std::function<void()> hook);

// Makes every later process creation by the calling process fail with
// EAGAIN (a seccomp filter); for use in a child that is about to exit.
bool DenyForks();

// Leaves the calling process's heap so full that the next allocation
// fails, except of one small block of cbKeep bytes (0: none). For use in a
// child that is about to exit. Not available under AddressSanitizer, whose
// allocator aborts instead of failing.
bool ExhaustHeap(size_t cbKeep = 0);
bool HeapCanBeExhausted();

// Users and groups of the sandbox's own /etc/passwd and /etc/group, in
// place of any earlier entry of the same name. AddGroup lists members by
// name; AddUser's gid is the user's login group.
bool AddGroup(const std::string &name, gid_t gid, const std::vector<std::string> &members = {});
bool AddUser(const std::string &name, uid_t uid, gid_t gid);
// A copy of a helper program at path, owned by uid:gid, mode 0755.
bool InstallHelperAs(const std::string &helper, const std::string &path, uid_t uid, gid_t gid);

// Lines of a text, without their newlines.
std::vector<std::string> Lines(const std::string &text);

// Tests that start children: descriptors that the test program inherited
// are made close-on-exec, so that any other descriptor a child holds came
// from the code under test; and no child may be left behind.
class ChildProcessTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace qirotest

#endif
