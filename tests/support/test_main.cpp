// main() of the test programs that run inside the appliance sandbox.
//
// They work on the appliance's fixed paths as root, so outside the sandbox
// they only list their cases (CTest discovers them that way) and refuse to
// run any.
#include "sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>

int main(int argc, char **argv)
{
    testing::InitGoogleMock(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests) && !qirotest::InSandbox()) {
        fprintf(stderr,
                "%s: these tests change fixed system paths as root and run only inside the "
                "appliance sandbox:\n  scripts/sandbox %s [gtest options]\n",
                argv[0], argv[0]);
        return 2;
    }
    return RUN_ALL_TESTS();
}
