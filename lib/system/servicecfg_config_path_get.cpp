// The file path of a service's configuration layer.

#include "servicecfg_internal.h"

#include <stdio.h>
#include <string.h>

static const char *const gLayerPathFormats[] = {
    "/usr/qiro/etc/qiroservice.d/%s.cfg",       // SERVICE_CFG_LAYER_BASE
    "/usr/qiro/etc/qiroservice.override/%s.cfg", // SERVICE_CFG_LAYER_OVERRIDE
    "/run/qiroservice/service/%s.cfg",           // SERVICE_CFG_LAYER_RUNTIME
};

int QIROServiceCfgConfigPathGet(int layer, const char *szServ, char *szPath, int cbPath)
{
    if (szServ == NULL) {
        SERVICE_CFG_ARG_FAIL("((void *)0) != szServ");
        return -1;
    }
    if (szPath == NULL) {
        SERVICE_CFG_ARG_FAIL("((void *)0) != szPath");
        return -1;
    }
    if (cbPath <= 0) {
        SERVICE_CFG_ARG_FAIL("0 < cbPath");
        return -1;
    }
    // A name is a file name: with a '/' it would reach outside the layer's
    // directory, where a read may delete and a write may replace files.
    if (layer < SERVICE_CFG_LAYER_BASE || layer > SERVICE_CFG_LAYER_RUNTIME ||
        strchr(szServ, '/') != NULL) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }
    snprintf(szPath, cbPath, gLayerPathFormats[layer], szServ);
    return 0;
}
