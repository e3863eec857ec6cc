// Reading a service's configuration: one layer, or all three merged.

#include "servicecfg_internal.h"

#include <json-c/json.h>

#include <unistd.h>

json_object *QIROServiceCfgLayerObjectGet(const char *szServ, int layer)
{
    if (szServ == NULL) {
        SERVICE_CFG_ARG_FAIL("((void *)0) != szServ");
        return NULL;
    }

    char szPath[SERVICE_CFG_PATH_MAX];
    if (QIROServiceCfgConfigPathGet(layer, szServ, szPath, sizeof(szPath)) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to get config for service [%s]", __FILE__, __LINE__, szServ);
        return NULL;
    }

    int bRegular = QKITFileIsRegular(szPath);
    if (layer == SERVICE_CFG_LAYER_BASE && !bRegular) {
        syslog(LOG_ERR, "%s:%d service config for service [%s] is not exist", __FILE__, __LINE__,
               szServ);
        return NULL;
    }

    // An empty, unparseable or null file reads as an empty object; so does
    // a missing override or runtime file.
    json_object *pObj = bRegular ? json_object_from_file(szPath) : NULL;
    if (pObj == NULL) {
        pObj = json_object_new_object();
        if (pObj == NULL) {
            syslog(LOG_ERR, "%s:%d Failed to create json object for service [%s]", __FILE__, __LINE__,
                   szServ);
            return NULL;
        }
    }

    if (layer == SERVICE_CFG_LAYER_BASE) {
        if (!json_object_is_type(pObj, json_type_object)) {
            syslog(LOG_ERR, "%s:%d Incorrect object format on service [%s]", __FILE__, __LINE__, szServ);
            json_object_put(pObj);
            return NULL;
        }
        if (QIROServiceCfgValidate(szPath) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to validate service file [%s]", __FILE__, __LINE__, szPath);
            json_object_put(pObj);
            return NULL;
        }
        return pObj;
    }

    // A well-formed value that is not an object can never become a layer:
    // remove it so that the next write starts from a clean file.
    if (!json_object_is_type(pObj, json_type_object)) {
        syslog(LOG_ERR, "%s:%d Incorrect object format on service [%s] type [%d] config, remove file [%s]",
               __FILE__, __LINE__, szServ, layer, szPath);
        unlink(szPath);
        json_object_put(pObj);
        return NULL;
    }
    return pObj;
}

json_object *QIROServiceCfgRootObjectGet(const char *szServ)
{
    if (szServ == NULL) {
        SERVICE_CFG_ARG_FAIL("((void *)0) != szServ");
        return NULL;
    }

    json_object *pRoot = QIROServiceCfgLayerObjectGet(szServ, SERVICE_CFG_LAYER_BASE);
    if (pRoot == NULL)
        return NULL;

    // The runtime layer goes last so that it wins over the override.
    json_object *pOverride = QIROServiceCfgLayerObjectGet(szServ, SERVICE_CFG_LAYER_OVERRIDE);
    QIROServiceCfgObjectMerge(pOverride, pRoot);
    json_object *pRuntime = QIROServiceCfgLayerObjectGet(szServ, SERVICE_CFG_LAYER_RUNTIME);
    QIROServiceCfgObjectMerge(pRuntime, pRoot);

    json_object_put(pOverride);
    json_object_put(pRuntime);
    return pRoot;
}
