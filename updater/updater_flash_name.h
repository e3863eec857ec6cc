/*
 * updater_flash_name.h - the name of a FIS directory entry as a string.
 *
 * The name comes from the flash, which need not terminate it within its
 * 16 bytes; the raw-flash operations read it through this copy.
 */
#ifndef UPDATER_FLASH_NAME_H
#define UPDATER_FLASH_NAME_H

#include "updater.h"

#include <string.h>

struct FisEntryName {
    explicit FisEntryName(const FIS_ENTRY &entry)
    {
        memcpy(sz, entry.szName, sizeof(entry.szName));
        sz[sizeof(entry.szName)] = '\0';
    }
    char sz[sizeof(FIS_ENTRY::szName) + 1];
};

#endif /* UPDATER_FLASH_NAME_H */
