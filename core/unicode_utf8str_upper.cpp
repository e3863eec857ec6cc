// Upper-casing of UTF-8 text into a caller's buffer.

#include "qkit.h"
#include "qkit_internal.h"

#include <stdint.h>
#include <string.h>

#include <unicode/ustring.h>

int QKITUnicodeUTF8StrUpper(const char *szSrc, char *szDst, int cbDst)
{
    if (szSrc == NULL || cbDst < 0 || (cbDst > 0 && szDst == NULL)) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }
    if (szSrc[0] == '\0') {
        if (cbDst != 0)
            szDst[0] = '\0';
        return 0;
    }

    QkitMallocBuf<UChar> upper;
    int err = 0;
    int k = QkitUtf8ToUpperUtf16(szSrc, &upper, &err);
    if (k < 0) {
        if (err != 0)
            QKIT_ERR_SET(err);
        return -1;
    }

    // 6k + 1 bytes is more than any UTF-8 form of k units needs; ICU counts
    // in int32_t, so a larger text fails the conversion below.
    size_t cbUtf8 = 6 * (size_t)k + 1;
    if (cbUtf8 > INT32_MAX)
        cbUtf8 = INT32_MAX;
    QkitMallocBuf<char> utf8;
    utf8.p = (char *)malloc(cbUtf8);
    if (utf8.p == NULL) {
        QKIT_ERR_SET(QKIT_ERR_OUT_OF_MEMORY);
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t L = 0;
    u_strToUTF8(utf8.p, (int32_t)cbUtf8, &L, upper.p, -1, &status);
    if (U_FAILURE(status) || (size_t)L >= cbUtf8) {
        QKIT_ERR_SET(QKIT_ERR_UNICODE);
        return -1;
    }

    // A text that does not fit leaves "" and a result >= cbDst, which tells
    // the caller the size to ask for; it is not an error.
    if (cbDst != 0) {
        if (L < cbDst)
            memcpy(szDst, utf8.p, (size_t)L + 1);
        else
            szDst[0] = '\0';
    }
    return L;
}
