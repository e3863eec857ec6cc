// The root-locale collator, shared by every comparison of the process.

#include "qkit.h"

#include <unicode/ucol.h>

// Opened once and never closed: ICU loads the collation data at the first
// open, which is too costly to repeat per comparison. The system runs one
// thread, so the cache needs no lock.
static UCollator *gpCollator = NULL;

UCollator *QKITUnicodeOpenCollator(void)
{
    if (gpCollator != NULL)
        return gpCollator;

    // Only the pointer tells success; a failed open is tried again next time.
    UErrorCode status = U_ZERO_ERROR;
    gpCollator = ucol_open("", &status);
    if (gpCollator == NULL)
        QKIT_ERR_SET(QKIT_ERR_OPEN_FAILED);
    return gpCollator;
}
