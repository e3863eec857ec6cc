// Internal helpers of the Unicode functions; not part of the public header.
#ifndef QKIT_UNICODE_INTERNAL_H
#define QKIT_UNICODE_INTERNAL_H

#include <stdlib.h>

#include <unicode/umachine.h>

// A malloc'd buffer that is freed on every way out of a function. The raw
// pointer stays reachable so that a callee may realloc it in place.
template <typename T> struct QkitMallocBuf {
    T *p = nullptr;
    QkitMallocBuf() = default;
    QkitMallocBuf(const QkitMallocBuf &) = delete;
    QkitMallocBuf &operator=(const QkitMallocBuf &) = delete;
    ~QkitMallocBuf() { free(p); }
};

// Converts the UTF-8 text szUtf8 to UTF-16 and upper-cases it into
// pUpper->p (malloc'd here, freed by the holder). Returns the upper-cased
// length in code units, or -1. On failure *pErr holds the code that the
// caller records at its own file and line, or 0 when the upper-casing has
// recorded its error already.
int QkitUtf8ToUpperUtf16(const char *szUtf8, QkitMallocBuf<UChar> *pUpper, int *pErr);

#endif
