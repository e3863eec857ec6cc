// Checks of the error record for the core library's tests.
#ifndef QIROTEST_RECORD_CHECK_H
#define QIROTEST_RECORD_CHECK_H

#include "qkit.h"

#include <gtest/gtest.h>

namespace qirotest {

// A sentinel in the error record: ExpectRecord(kUntouched, "untouched")
// afterwards shows that a call wrote nothing.
const int kUntouched = 0x7700;

inline void MarkRecord()
{
    QKITErrSet(kUntouched, "untouched", 1);
}

inline void ExpectRecord(int code, const char *file)
{
    EXPECT_EQ(code, QKITErrGet());
    EXPECT_STREQ(file, QKITErrFileGet());
}

} // namespace qirotest

#endif
