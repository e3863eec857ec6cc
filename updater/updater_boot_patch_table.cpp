#include "updater.h"

BootPatchInfo gBootPatchInfo[UPDT_BOOT_PATCH_ROWS];
int gBootPatchCount = 0;
