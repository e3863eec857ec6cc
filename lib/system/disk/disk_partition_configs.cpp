// Start, size and type of a disk partition, from the first line that
// "/sbin/sfdisk -l -uS -N<n> <disk>" prints.
#include "qirosystem.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char *const kBlanks = " \t";

// Cuts the next field of *ppLine: skips a run of blanks, then takes the
// characters up to the next blank, which must be there (a field that runs
// into the end of the line, line feed included, is not closed). NULL then.
char *NextClosedField(char **ppLine)
{
    char *p = *ppLine + strspn(*ppLine, kBlanks);
    size_t len = strcspn(p, kBlanks);
    if (p[len] == '\0')
        return NULL;
    p[len] = '\0';
    *ppLine = p + len + 1;
    return p;
}

} // namespace

long RCPartitionConfigs(int partNo, const char *szDisk, unsigned long *pStart, unsigned long *pId)
{
    if (partNo < 1 || szDisk == NULL)
        return -1;

    if (strncmp(szDisk, "/dev/", 5) == 0)
        szDisk += 5;
    char szPartArg[64];
    char szDevPath[64];
    snprintf(szPartArg, sizeof(szPartArg), "-N%d", partNo);
    snprintf(szDevPath, sizeof(szDevPath), "/dev/%s", szDisk);

    // Run by path with an argument vector: the disk name reaches sfdisk as
    // one argument whatever it holds.
    FILE *fp = QKITProcPopen("/sbin/sfdisk", "r", "-l", "-uS", szPartArg, szDevPath, (char *)NULL);
    if (fp == NULL)
        return -1;

    long result = -1;
    char szLine[256];
    if (QKITProcFgets(szLine, sizeof(szLine), fp) != NULL) {
        // Field 1 (the partition's device) runs to the first blank; a line
        // that starts with a blank has an empty one.
        char *pCursor = szLine + strcspn(szLine, kBlanks);
        char *szStart = NextClosedField(&pCursor);
        char *szEnd = szStart ? NextClosedField(&pCursor) : NULL;
        char *szSize = szEnd ? NextClosedField(&pCursor) : NULL;
        char *szId = szSize ? NextClosedField(&pCursor) : NULL;
        if (szId != NULL) {
            if (pStart != NULL)
                *pStart = strtoul(szStart, NULL, 10);
            if (pId != NULL)
                *pId = strtoul(szId, NULL, 16);
            result = strtol(szSize, NULL, 10);
        }
    }
    QKITProcPclose(fp);
    return result;
}
