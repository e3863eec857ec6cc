// The step shared by the UTF-8 upper-casing and the case-insensitive
// comparison: UTF-8 in, upper-cased UTF-16 out. It records nothing itself,
// so that each failure is recorded in the file of the public function.

#include "qkit.h"
#include "qkit_internal.h"

#include <stdint.h>
#include <string.h>

#include <unicode/ustring.h>

int QkitUtf8ToUpperUtf16(const char *szUtf8, QkitMallocBuf<UChar> *pUpper, int *pErr)
{
    // The UTF-16 copy takes 2n + 1 units, and ICU counts in int32_t.
    size_t n = strlen(szUtf8);
    if (n > (INT32_MAX - 1) / 2) {
        *pErr = QKIT_ERR_BAD_PARAMETERS;
        return -1;
    }
    int32_t cchCopy = (int32_t)(2 * n + 1);
    QkitMallocBuf<UChar> copy;
    copy.p = (UChar *)malloc(cchCopy * sizeof(UChar));
    if (copy.p == NULL) {
        *pErr = QKIT_ERR_OUT_OF_MEMORY;
        return -1;
    }

    UErrorCode status = U_ZERO_ERROR;
    int32_t m = 0;
    u_strFromUTF8(copy.p, cchCopy, &m, szUtf8, -1, &status);
    if (U_FAILURE(status)) {
        *pErr = QKIT_ERR_UNICODE;
        return -1;
    }

    // m <= n, so 2m + 1 cannot overflow here.
    int32_t cchUpper = 2 * m + 1;
    pUpper->p = (UChar *)malloc(cchUpper * sizeof(UChar));
    if (pUpper->p == NULL) {
        *pErr = QKIT_ERR_OUT_OF_MEMORY;
        return -1;
    }
    int k = QKITUnicodeUTF16StrUpper(copy.p, &pUpper->p, cchUpper);
    if (k < 0) {
        *pErr = 0;
        return -1;
    }
    return k;
}
