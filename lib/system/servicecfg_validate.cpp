// Validation of a service's base configuration file against the rule table.
//
// Only the members named by the table are looked at; anything else in the
// file is allowed. The elements of the arrays are not checked: the readers
// skip elements that are not strings.

#include "qirosystem.h"

#include <json-c/json.h>

#include <errno.h>
#include <syslog.h>
#include <unistd.h>

namespace {

struct SERVICE_CFG_RULE {
    const char *szKey;
    const char *szParent; // NULL: the member sits at the top level
    int jsonType;
    int bOptional;
};

// Checked in this order; the first failing row ends the check.
const SERVICE_CFG_RULE gServiceCfgRules[] = {
    {"service_name", NULL, json_type_string, 1},
    {"ip_sensitive", NULL, json_type_string, 1},
    {"mtu_sensitive", NULL, json_type_string, 1},
    {"link_sensitive", NULL, json_type_string, 1},
    {"hostname_sensitive", NULL, json_type_string, 1},
    {"user_controllable", NULL, json_type_string, 1},
    {"support_one_click_enable", NULL, json_type_string, 1},
    {"auto_start", NULL, json_type_string, 0},
    {"volume", "required_resource", json_type_array, 1},
    {"share", "required_resource", json_type_array, 1},
    {"custom", "required_resource", json_type_array, 1},
    {"init_job_map", NULL, json_type_object, 0},
    {"upstart", "init_job_map", json_type_array, 0},
    {"sysv", "init_job_map", json_type_array, 1},
    {"required_qiroservice", NULL, json_type_array, 1},
    {"conflict_qiroservice", NULL, json_type_array, 1},
    {"firewall_section_map", NULL, json_type_array, 1},
    {"status_hook", NULL, json_type_string, 1},
    {"start_hook", NULL, json_type_string, 1},
    {"stop_hook", NULL, json_type_string, 1},
    {"restart_hook", NULL, json_type_string, 1},
    {"reload_hook", NULL, json_type_string, 1},
    {"display_name", NULL, json_type_string, 1},
    {"skip_bootup_check", NULL, json_type_string, 1},
    {"request_service", NULL, json_type_array, 1},
    {"set_start_on_bootup", NULL, json_type_string, 1},
    {"set_stop_on_bootup", NULL, json_type_string, 1},
    {NULL, NULL, 0, 0},
};

// A member whose value is null counts as missing.
json_object *MemberGet(json_object *pObj, const char *szKey)
{
    json_object *pMember = NULL;
    if (!json_object_object_get_ex(pObj, szKey, &pMember))
        return NULL;
    return pMember;
}

// 0 when every row passes; -1 after logging the first row that fails.
// The top level has no key of its own, so the file's path names it.
int CheckFromat(const char *szPath, json_object *pRoot)
{
    for (const SERVICE_CFG_RULE *pRule = gServiceCfgRules; pRule->szKey != NULL; pRule++) {
        json_object *pHolder = pRoot;
        const char *szHolder = szPath;
        if (pRule->szParent != NULL) {
            szHolder = pRule->szParent;
            pHolder = MemberGet(pRoot, pRule->szParent);
            if (pHolder == NULL) {
                if (pRule->bOptional)
                    continue;
                syslog(LOG_ERR, "%s:%d required object [%s] is not exist", __FILE__, __LINE__,
                       pRule->szParent);
                return -1;
            }
        }
        if (!json_object_is_type(pHolder, json_type_object)) {
            syslog(LOG_ERR, "%s:%d [%s] is not a json type object", __FILE__, __LINE__, szHolder);
            return -1;
        }

        json_object *pMember = MemberGet(pHolder, pRule->szKey);
        if (pMember == NULL) {
            if (pRule->bOptional)
                continue;
            syslog(LOG_ERR, "%s:%d required key [%s] not exist", __FILE__, __LINE__, pRule->szKey);
            return -1;
        }
        if (!json_object_is_type(pMember, (json_type)pRule->jsonType)) {
            syslog(LOG_ERR, "%s:%d [%s] json type is not correct", __FILE__, __LINE__, pRule->szKey);
            return -1;
        }
        if (pRule->jsonType == json_type_array && json_object_array_length(pMember) == 0) {
            syslog(LOG_ERR, "%s:%d [%s] json array is empty", __FILE__, __LINE__, pRule->szKey);
            return -1;
        }
    }
    return 0;
}

} // namespace

int QIROServiceCfgValidate(const char *szPath)
{
    if (szPath == NULL) {
        syslog(LOG_ERR, "%s:%d Bad Parameters.", __FILE__, __LINE__);
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }
    if (access(szPath, R_OK) != 0) {
        QKIT_ERR_SET(errno == ENOENT ? QKIT_ERR_FILE_NOT_EXIST : QKIT_ERR_SYSTEM);
        return -1;
    }

    // An empty file and the single value null parse to NULL as well.
    json_object *pRoot = json_object_from_file(szPath);
    if (pRoot == NULL) {
        syslog(LOG_ERR, "%s:%d [%s] is not a json format file.", __FILE__, __LINE__, szPath);
        QKIT_ERR_SET(QKIT_ERR_JSON_FORMAT);
        return -1;
    }

    int ret = CheckFromat(szPath, pRoot);
    json_object_put(pRoot);
    if (ret != 0) {
        syslog(LOG_ERR, "%s:%d [%s] CheckFromat failed", __FILE__, __LINE__, szPath);
        QKIT_ERR_SET(QKIT_ERR_JSON_FORMAT);
        return -1;
    }
    return 0;
}
