// Upper-casing of UTF-16 text into a caller's buffer that grows as needed.

#include "qkit.h"

#include <stdint.h>
#include <stdlib.h>

#include <unicode/ustring.h>

int QKITUnicodeUTF16StrUpper(const UChar *src, UChar **ppDst, int cchDst)
{
    if (ppDst == NULL || *ppDst == NULL || cchDst <= 0 || src == NULL) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }
    // The buffer may be realloc'd below: a source inside it would be freed
    // under ICU's feet.
    uintptr_t s = (uintptr_t)src, d = (uintptr_t)*ppDst;
    uintptr_t cbSrc = ((uintptr_t)u_strlen(src) + 1) * sizeof(UChar);
    if (s < d + (uintptr_t)cchDst * sizeof(UChar) && d < s + cbSrc) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }

    UErrorCode status = U_ZERO_ERROR;
    int32_t r = u_strToUpper(*ppDst, cchDst, src, -1, "", &status);
    if (U_SUCCESS(status) && r < cchDst)
        return r;

    // A result that fills the buffer to its last unit has no terminator
    // (ICU only warns): treat it like a buffer that is too small.
    bool bTooSmall = status == U_BUFFER_OVERFLOW_ERROR || (U_SUCCESS(status) && r >= cchDst);
    if (!bTooSmall || r >= INT32_MAX) {
        QKIT_ERR_SET(QKIT_ERR_UNICODE);
        return -1;
    }

    UChar *pGrown = (UChar *)realloc(*ppDst, ((size_t)r + 1) * sizeof(UChar));
    if (pGrown == NULL) {
        QKIT_ERR_SET(QKIT_ERR_OUT_OF_MEMORY);
        return -1;
    }
    *ppDst = pGrown;

    status = U_ZERO_ERROR;
    int32_t r2 = u_strToUpper(*ppDst, r + 1, src, -1, "", &status);
    if (U_FAILURE(status) || r2 > r) {
        QKIT_ERR_SET(QKIT_ERR_UNICODE);
        return -1;
    }
    return r2;
}
