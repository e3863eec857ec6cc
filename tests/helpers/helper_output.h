// Where a helper program writes its report: the file named, or standard
// output for "-".
#ifndef QIROTEST_HELPER_OUTPUT_H
#define QIROTEST_HELPER_OUTPUT_H

#include <stdio.h>
#include <string.h>

inline FILE *OpenReport(const char *szPath)
{
    if (strcmp(szPath, "-") == 0)
        return stdout;
    return fopen(szPath, "we");
}

#endif
