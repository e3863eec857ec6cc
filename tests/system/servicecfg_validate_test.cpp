// Validation of base configuration files: every rule broken once, and input
// that is not a sound JSON object at all.
#include "log_capture.h"
#include "qirosystem.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <json-c/json.h>
#include <syslog.h>

#include <string>
#include <vector>

using namespace qirotest;

namespace {

const char kPath[] = "/usr/qiro/etc/qiroservice.d/svc.cfg";
const int kErr = LOG_USER | LOG_ERR; // as sent under the default facility

// The rules as the appliance's base files must meet them.
struct Row {
    const char *parent; // nullptr: top level
    const char *key;
    json_type type;
    bool optional;
};
const Row kRows[] = {
    {nullptr, "service_name", json_type_string, true},
    {nullptr, "ip_sensitive", json_type_string, true},
    {nullptr, "mtu_sensitive", json_type_string, true},
    {nullptr, "link_sensitive", json_type_string, true},
    {nullptr, "hostname_sensitive", json_type_string, true},
    {nullptr, "user_controllable", json_type_string, true},
    {nullptr, "support_one_click_enable", json_type_string, true},
    {nullptr, "auto_start", json_type_string, false},
    {"required_resource", "volume", json_type_array, true},
    {"required_resource", "share", json_type_array, true},
    {"required_resource", "custom", json_type_array, true},
    {nullptr, "init_job_map", json_type_object, false},
    {"init_job_map", "upstart", json_type_array, false},
    {"init_job_map", "sysv", json_type_array, true},
    {nullptr, "required_qiroservice", json_type_array, true},
    {nullptr, "conflict_qiroservice", json_type_array, true},
    {nullptr, "firewall_section_map", json_type_array, true},
    {nullptr, "status_hook", json_type_string, true},
    {nullptr, "start_hook", json_type_string, true},
    {nullptr, "stop_hook", json_type_string, true},
    {nullptr, "restart_hook", json_type_string, true},
    {nullptr, "reload_hook", json_type_string, true},
    {nullptr, "display_name", json_type_string, true},
    {nullptr, "skip_bootup_check", json_type_string, true},
    {nullptr, "request_service", json_type_array, true},
    {nullptr, "set_start_on_bootup", json_type_string, true},
    {nullptr, "set_stop_on_bootup", json_type_string, true},
};

json_object *Parse(const std::string &text)
{
    return json_tokener_parse(text.c_str());
}

// The holding object of a row in doc, made when missing.
json_object *Holder(json_object *doc, const Row &row)
{
    if (row.parent == nullptr)
        return doc;
    json_object *holder = nullptr;
    if (!json_object_object_get_ex(doc, row.parent, &holder) || holder == nullptr) {
        holder = json_object_new_object();
        json_object_object_add(doc, row.parent, holder);
    }
    return holder;
}

// A base object that names every member of the rule table, each sound.
json_object *FullBase()
{
    json_object *doc = json_object_new_object();
    for (const Row &row : kRows) {
        if (row.type == json_type_object)
            Holder(doc, {nullptr, row.key, row.type, row.optional});
        else if (row.type == json_type_array)
            json_object_object_add(Holder(doc, row), row.key, Parse("[\"x\"]"));
        else
            json_object_object_add(Holder(doc, row), row.key, json_object_new_string("yes"));
    }
    json_object_object_add(doc, "unknown_member", json_object_new_int(7));
    return doc;
}

std::string Text(json_object *doc)
{
    return json_object_to_json_string_ext(doc, JSON_C_TO_STRING_PRETTY);
}

class ServiceCfgValidate : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(log.Ok()); }

    // Writes content, validates it and checks result, record and log.
    // failMsg empty: the file must pass. The file must not change.
    void Expect(const std::string &content, const std::string &failMsg, const std::string &what)
    {
        ASSERT_TRUE(WriteFile(kPath, content));
        log.Clear();
        QKITErrSet(0, nullptr, 0);
        int ret = QIROServiceCfgValidate(kPath);
        if (failMsg.empty()) {
            EXPECT_EQ(0, ret) << what << "\n" << log.Dump();
            EXPECT_EQ(0, QKITErrGet()) << what;
        } else {
            EXPECT_EQ(-1, ret) << what;
            EXPECT_EQ(QKIT_ERR_JSON_FORMAT, QKITErrGet()) << what;
            EXPECT_STREQ("servicecfg_validate.cpp", QKITErrFileGet()) << what;
            EXPECT_TRUE(log.Contains(failMsg, kErr)) << what << "\nwanted: " << failMsg
                                                        << "\n" << log.Dump();
        }
        EXPECT_EQ(content, ReadFile(kPath)) << what;
    }

    LogCapture log;
};

TEST_F(ServiceCfgValidate, FullAndMinimalFilesPass)
{
    json_object *full = FullBase();
    Expect(Text(full), "", "every member");
    json_object_put(full);
    Expect(R"({"auto_start":"no","init_job_map":{"upstart":["a"]}})", "", "minimal");
    // Array elements are not checked, and null optional members are absent.
    Expect(R"({"auto_start":"","init_job_map":{"upstart":[1,null,{}],"sysv":null},)"
           R"("required_resource":null,"display_name":null})",
           "", "odd elements and null optionals");
}

// Each row broken by a value of the wrong type, by an empty array, and,
// when required, by leaving it out or setting it to null.
TEST_F(ServiceCfgValidate, EveryRuleBrokenOnce)
{
    for (const Row &row : kRows) {
        std::string wrong = row.type == json_type_string ? "true"
                            : row.type == json_type_array ? "\"a\""
                                                          : "[\"a\"]";
        struct Break {
            const char *value; // nullptr: member removed
            std::string msg;
        };
        std::vector<Break> breaks = {
            {wrong.c_str(), std::string("[") + row.key + "] json type is not correct"},
        };
        if (row.type == json_type_array)
            breaks.push_back({"[]", std::string("[") + row.key + "] json array is empty"});
        std::string missing = row.optional ? "" : std::string("required key [") + row.key + "] not exist";
        breaks.push_back({nullptr, missing});
        breaks.push_back({"null", missing});

        for (const Break &b : breaks) {
            json_object *doc = FullBase();
            json_object *holder = Holder(doc, row);
            json_object_object_del(holder, row.key);
            if (b.value != nullptr)
                json_object_object_add(holder, row.key, Parse(b.value));
            Expect(Text(doc), b.msg, std::string(row.key) + " = " + (b.value ? b.value : "(removed)"));
            if (!b.msg.empty()) {
                EXPECT_TRUE(log.Contains(std::string("[") + kPath + "] CheckFromat failed", kErr));
            }
            json_object_put(doc);
        }
    }
}

TEST_F(ServiceCfgValidate, HoldingObjectsAndTopLevel)
{
    const std::string minimal = R"("auto_start":"y","init_job_map":{"upstart":["u"]})";
    struct Case {
        std::string content;
        std::string msg;
    } cases[] = {
        // An optional parent of the wrong kind fails all the same.
        {"{" + minimal + R"(,"required_resource":["volume"]})", "[required_resource] is not a json type object"},
        {"{" + minimal + R"(,"required_resource":"x"})", "[required_resource] is not a json type object"},
        {"{" + minimal + R"(,"required_resource":{}})", ""},
        {"{" + minimal + R"(,"required_resource":{"volume":[]}})", "[volume] json array is empty"},
        {R"({"auto_start":"y","init_job_map":{"sysv":["s"]}})", "required key [upstart] not exist"},
        {R"({"auto_start":"y"})", "required key [init_job_map] not exist"},
        {R"({"init_job_map":{"upstart":["u"]}})", "required key [auto_start] not exist"},
        // The first failing row wins: row 3 comes before rows 8 and 20.
        {R"({"mtu_sensitive":1,"stop_hook":1})", "[mtu_sensitive] json type is not correct"},
        // A top level that is not an object is named by the file's path.
        {R"(["auto_start"])", std::string("[") + kPath + "] is not a json type object"},
        {R"("text")", std::string("[") + kPath + "] is not a json type object"},
        {"{}", "required key [auto_start] not exist"},
    };
    for (const Case &c : cases)
        Expect(c.content, c.msg, c.content);
}

TEST_F(ServiceCfgValidate, BadInputIsRejectedWithoutCrashing)
{
    const std::string notJson = std::string("[") + kPath + "] is not a json format file.";
    const std::string minimal = R"("auto_start":"y","init_job_map":{"upstart":["u"]})";
    std::string deep = "{" + minimal + ",\"deep\":" + std::string(200, '[') + std::string(200, ']') + "}";
    std::string hugeArray = "{" + minimal + ",\"request_service\":[";
    for (int i = 0; i < 200000; i++)
        hugeArray += (i ? ",\"s" : "\"s") + std::to_string(i) + "\"";
    hugeArray += "]}";
    struct Case {
        std::string what;
        std::string content;
        std::string msg;
    } cases[] = {
        {"empty", "", notJson},
        {"blanks", " \n\t", notJson},
        {"null", "null", notJson},
        {"words", "auto_start = yes\n", notJson},
        {"truncated", "{" + minimal.substr(0, 30), notJson},
        {"unclosed string", R"({"auto_start":"y)", notJson},
        {"binary", std::string("\0\x01\xff{", 4), notJson},
        {"deep nesting", deep, notJson},
        {"deep nesting only", std::string(100000, '['), notJson},
        {"huge garbage", std::string(8 << 20, 'x'), notJson},
        {"huge string", "{" + minimal + ",\"display_name\":\"" + std::string(16 << 20, 'n') + "\"}", ""},
        {"huge array", hugeArray, ""},
        // Bytes that are not UTF-8 are still JSON strings for the parser.
        {"not UTF-8", "{\"auto_start\":\"\xff\xfe\",\"init_job_map\":{\"upstart\":[\"\xc3\"]}}", ""},
        {"not UTF-8 key", "{\"\xff\":1," + minimal + "}", ""},
        {"number for a string", R"({"auto_start":1,"init_job_map":{"upstart":["u"]}})",
         "[auto_start] json type is not correct"},
        {"object for an array", R"({"auto_start":"y","init_job_map":{"upstart":{"a":"b"}}})",
         "[upstart] json type is not correct"},
    };
    for (const Case &c : cases)
        Expect(c.content, c.msg, c.what);
}

TEST_F(ServiceCfgValidate, UnreadablePathsAndBadArguments)
{
    ASSERT_TRUE(WriteFile("/tmp/plain", "x"));
    ASSERT_TRUE(MakeDirs("/tmp/dir.cfg"));
    struct Case {
        const char *path;
        int code;
        const char *msg; // nullptr: nothing logged
    } cases[] = {
        {nullptr, QKIT_ERR_BAD_PARAMETERS, "Bad Parameters."},
        {"/usr/qiro/etc/qiroservice.d/missing.cfg", QKIT_ERR_FILE_NOT_EXIST, nullptr},
        {"/tmp/plain/below.cfg", QKIT_ERR_SYSTEM, nullptr},
        {"/tmp/dir.cfg", QKIT_ERR_JSON_FORMAT, "[/tmp/dir.cfg] is not a json format file."},
    };
    for (const Case &c : cases) {
        const char *what = c.path ? c.path : "(null)";
        log.Clear();
        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(-1, QIROServiceCfgValidate(c.path)) << what;
        EXPECT_EQ(c.code, QKITErrGet()) << what;
        EXPECT_STREQ("servicecfg_validate.cpp", QKITErrFileGet()) << what;
        if (c.msg) {
            EXPECT_TRUE(log.Contains(c.msg, kErr)) << what << "\n" << log.Dump();
        } else {
            EXPECT_TRUE(log.Lines().empty()) << what << "\n" << log.Dump();
        }
    }
}

} // namespace
