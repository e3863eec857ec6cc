// The config-info table: which array each id names and where it is written.

#include "servicecfg_internal.h"

#include <stddef.h>

static const SERVICE_CFG_INFO_ENTRY gServiceCfgInfo[] = {
    {SERVICE_CFG_INFO_VOLUME, "volume", "required_resource", SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_INFO_SHARE, "share", "required_resource", SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_INFO_CUSTOM, "custom", NULL, SERVICE_CFG_LAYER_RUNTIME},
    {SERVICE_CFG_INFO_UPSTART, "upstart", "init_job_map", SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_INFO_SYSV, "sysv", "init_job_map", SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_INFO_REQUIRED_SERVICE, "required_qiroservice", NULL, SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_INFO_CONFLICT_SERVICE, "conflict_qiroservice", NULL, SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_INFO_FIREWALL_SECTION_MAP, "firewall_section_map", NULL, SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_INFO_REQUEST_SERVICE, "request_service", NULL, SERVICE_CFG_LAYER_OVERRIDE},
    {0, NULL, NULL, 0},
};

const SERVICE_CFG_INFO_ENTRY *QIROServiceCfgConfigInfoTableGet(void)
{
    return gServiceCfgInfo;
}

// Ids are compared for equality, so an OR of two ids finds nothing.
const SERVICE_CFG_INFO_ENTRY *ServiceCfgConfigInfoFind(int id)
{
    for (const SERVICE_CFG_INFO_ENTRY *pEntry = gServiceCfgInfo; pEntry->szKey != NULL; pEntry++) {
        if (pEntry->id == id)
            return pEntry;
    }
    return NULL;
}
