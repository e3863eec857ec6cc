// main() of the test programs that run inside the appliance sandbox.
//
// They work on the appliance's fixed paths as root, so outside the sandbox
// they only list their cases (CTest discovers them that way) and refuse to
// run any. Each case expects a fresh appliance, so inside one sandbox they
// run a single case and refuse a selection of several: CTest gives every
// case its own sandbox.
#include "sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

const char *gProgram = "";
std::string gUsage;

// How to run one case, or a pattern of them each in its own sandbox. The
// program lives in <build>/tests/, and CTest names its cases
// "<program>.<Suite>.<Case>".
std::string Usage(const char *argv0)
{
    std::string path = argv0;
    std::string program = basename(&path[0]);
    path = argv0;
    std::string tests = dirname(&path[0]);
    std::string build = dirname(&tests[0]);
    return "  one case:  scripts/sandbox " + std::string(argv0) +
           " --gtest_filter=<Suite>.<Case>\n"
           "  a pattern: ctest --test-dir " + build + " -R '^" + program +
           "\\.<Suite>\\.'   (each case in a fresh sandbox)\n";
}

// Stops the run before its first case when the filter selected several:
// gtest has applied the filter by the time the program starts.
class OneCasePerSandbox : public testing::EmptyTestEventListener {
    void OnTestProgramStart(const testing::UnitTest &unitTest) override
    {
        if (unitTest.test_to_run_count() <= 1)
            return;
        fprintf(stderr,
                "%s: %d cases selected, but each case needs a fresh appliance sandbox of its "
                "own, so this program runs one at a time:\n%s",
                gProgram, unitTest.test_to_run_count(), gUsage.c_str());
        fflush(stdout);
        _exit(2);
    }
};

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleMock(&argc, argv);
    gProgram = argv[0];
    gUsage = Usage(argv[0]);
    if (!GTEST_FLAG_GET(list_tests) && !qirotest::InSandbox()) {
        fprintf(stderr,
                "%s: these tests change fixed system paths as root and run only inside the "
                "appliance sandbox, one case per sandbox:\n%s",
                argv[0], gUsage.c_str());
        return 2;
    }
    testing::UnitTest::GetInstance()->listeners().Append(new OneCasePerSandbox);
    return RUN_ALL_TESTS();
}
