// Case-insensitive comparison of UTF-8 texts: both are upper-cased with the
// full case mapping and then ordered by the root collator.

#include "qkit.h"
#include "qkit_internal.h"

#include <unicode/ucol.h>

int QKITUnicodeUTF8StrCaseCmp(const char *szA, const char *szB)
{
    if (szA == NULL || szB == NULL) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -2;
    }
    UCollator *pColl = QKITUnicodeOpenCollator();
    if (pColl == NULL)
        return -2;

    QkitMallocBuf<UChar> upperA, upperB;
    int err = 0;
    if (QkitUtf8ToUpperUtf16(szA, &upperA, &err) < 0 ||
        QkitUtf8ToUpperUtf16(szB, &upperB, &err) < 0) {
        if (err != 0)
            QKIT_ERR_SET(err);
        return -2;
    }

    switch (ucol_strcoll(pColl, upperA.p, -1, upperB.p, -1)) {
    case UCOL_LESS:
        return -1;
    case UCOL_EQUAL:
        return 0;
    default:
        return 1;
    }
}
