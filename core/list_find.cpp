// Searching a string list: linear find and binary search.

#include "qkit.h"

#include <string.h>

int QKITListBinarySearch(const QKIT_LIST *list, int last, int first, const char *str, int bNoCase)
{
    if (last == -1)
        return -1;
    // A range outside the list would read past the item array.
    if (list == NULL || str == NULL || first < 0 || last >= list->nItem) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }
    while (first <= last) {
        int mid = (first + last) / 2;
        int c = bNoCase ? QKITUnicodeUTF8StrCaseCmp(str, list->items[mid]) : strcmp(str, list->items[mid]);
        if (bNoCase && c == -2)
            break;  // the comparison failed: insert here
        if (c < 0)
            last = mid - 1;
        else if (c > 0)
            first = mid + 1;
        else
            return mid;
    }
    return -first - 1;
}

int QKITListFind(const QKIT_LIST *list, const char *str)
{
    // strcmp equality cannot be found by halving in case-insensitive order.
    if (list == NULL || str == NULL || list->sortMode == QKIT_LIST_SORTED_NOCASE) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }
    if (list->sortMode == QKIT_LIST_SORTED) {
        int r = QKITListBinarySearch(list, list->nItem - 1, 0, str, 0);
        return r >= 0 ? r : -1;
    }
    for (int i = 0; i < list->nItem; i++) {
        if (list->items[i] != list->pEmpty && strcmp(list->items[i], str) == 0)
            return i;
    }
    return -1;
}
