// Shared by the service configuration sources of this library; not public.
#ifndef QIRO_SERVICECFG_INTERNAL_H
#define QIRO_SERVICECFG_INTERNAL_H

#include "qirosystem.h"

#include <syslog.h>

// Room for a layer file's path; a service name never comes near it.
#define SERVICE_CFG_PATH_MAX 4095

// Logs a refused argument: szCond is the condition that failed, as the
// source spells it, and the record gets QKIT_ERR_BAD_PARAMETERS at the
// caller's line.
#define SERVICE_CFG_ARG_FAIL(szCond)                                                           \
    do {                                                                                       \
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", __FILE__, __LINE__, szCond, 0); \
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);                                                 \
    } while (0)

// The table row of id, or NULL when the table holds no such id.
const SERVICE_CFG_INFO_ENTRY *ServiceCfgConfigInfoFind(int id);

#endif
