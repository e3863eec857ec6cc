// The layered service configuration files: reading, merging, the config-info
// arrays, the safe rewrite of a layer file and the enumeration of services.
#include "log_capture.h"
#include "qirosystem.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <json-c/json.h>

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace qirotest;

namespace {

const int kErr = LOG_USER | LOG_ERR; // as sent under the default facility
const std::string kBaseDir = "/usr/qiro/etc/qiroservice.d";
const std::string kOverrideDir = "/usr/qiro/etc/qiroservice.override";
const std::string kRuntimeDir = "/run/qiroservice/service";
const std::string kErrorDir = "/usr/qiro/etc/qiroservice.d/error";
const std::string kMinimal = R"({"auto_start":"yes","init_job_map":{"upstart":["job"]}})";

std::string Base(const std::string &svc) { return kBaseDir + "/" + svc + ".cfg"; }
std::string Override(const std::string &svc) { return kOverrideDir + "/" + svc + ".cfg"; }
std::string Runtime(const std::string &svc) { return kRuntimeDir + "/" + svc + ".cfg"; }

struct JsonPut {
    void operator()(json_object *p) const { json_object_put(p); }
};
using Json = std::unique_ptr<json_object, JsonPut>;

std::string Plain(json_object *p)
{
    return p ? json_object_to_json_string_ext(p, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE)
             : "(null)";
}

// The merged configuration in plain text, "(null)" when there is none.
std::string Merged(const std::string &svc)
{
    Json root(QIROServiceCfgRootObjectGet(svc.c_str()));
    return Plain(root.get());
}

// A file's JSON in plain text, so that member order shows.
std::string FileJson(const std::string &path)
{
    Json obj(json_object_from_file(path.c_str()));
    return Plain(obj.get());
}

// A list owned by the test. Functions that grow a list store the new block
// through &list.p, so the live block is the one freed.
struct TestList {
    explicit TestList(const std::vector<std::string> &items = {})
    {
        for (const std::string &s : items)
            QKITListAppend(&p, s.c_str());
    }
    ~TestList() { QKITListFree(p); }
    TestList(const TestList &) = delete;
    TestList &operator=(const TestList &) = delete;

    QKIT_LIST *p = QKITListAlloc(0);
};

std::string Join(const QKIT_LIST *p)
{
    std::string out;
    for (int i = 0; i < p->nItem; i++)
        out += (i ? "," : "") + std::string(QKITListGet(p, i));
    return out;
}

std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<std::string> Sorted(const QKIT_LIST *p)
{
    std::vector<std::string> v;
    for (int i = 0; i < p->nItem; i++)
        v.push_back(QKITListGet(p, i));
    return Sorted(v);
}

// Names in a directory, "." and ".." left out.
std::vector<std::string> DirNames(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        }
        closedir(d);
    }
    return names;
}

mode_t Mode(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : (mode_t)-1;
}

class ServiceCfg : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(log.Ok());
        QKITErrSet(0, nullptr, 0);
    }
    LogCapture log;
};

TEST_F(ServiceCfg, LayerPaths)
{
    char buf[128];
    const struct {
        int layer;
        const char *path;
    } layers[] = {
        {SERVICE_CFG_LAYER_BASE, "/usr/qiro/etc/qiroservice.d/nfs.cfg"},
        {SERVICE_CFG_LAYER_OVERRIDE, "/usr/qiro/etc/qiroservice.override/nfs.cfg"},
        {SERVICE_CFG_LAYER_RUNTIME, "/run/qiroservice/service/nfs.cfg"},
    };
    for (const auto &l : layers) {
        ASSERT_EQ(0, QIROServiceCfgConfigPathGet(l.layer, "nfs", buf, sizeof(buf)));
        EXPECT_STREQ(l.path, buf);
    }
    // Cut to the buffer without notice.
    ASSERT_EQ(0, QIROServiceCfgConfigPathGet(SERVICE_CFG_LAYER_RUNTIME, "nfs", buf, 10));
    EXPECT_STREQ("/run/qiro", buf);

    const struct {
        int layer;
        const char *svc;
        char *buf;
        int cb;
        const char *msg; // nullptr: no message
    } bad[] = {
        {0, nullptr, buf, 128, "Invaild Argument (((void *)0) != szServ)=[0]"},
        {0, "nfs", nullptr, 128, "Invaild Argument (((void *)0) != szPath)=[0]"},
        {0, "nfs", buf, 0, "Invaild Argument (0 < cbPath)=[0]"},
        {0, "nfs", buf, -1, "Invaild Argument (0 < cbPath)=[0]"},
        {3, "nfs", buf, 128, nullptr},
        {-1, "nfs", buf, 128, nullptr},
        {SERVICE_CFG_LAYER_RUNTIME, "../../../etc/passwd", buf, 128, nullptr},
    };
    for (const auto &b : bad) {
        log.Clear();
        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(-1, QIROServiceCfgConfigPathGet(b.layer, b.svc, b.buf, b.cb)) << b.layer << b.svc;
        EXPECT_EQ(QKIT_ERR_BAD_PARAMETERS, QKITErrGet());
        EXPECT_STREQ("servicecfg_config_path_get.cpp", QKITErrFileGet());
        if (b.msg) {
            EXPECT_TRUE(log.Contains(b.msg, kErr)) << log.Dump();
        } else {
            EXPECT_TRUE(log.Lines().empty()) << log.Dump();
        }
    }
}

TEST_F(ServiceCfg, ConfigInfoTable)
{
    const SERVICE_CFG_INFO_ENTRY want[] = {
        {1, "volume", "required_resource", 1},
        {2, "share", "required_resource", 1},
        {128, "custom", nullptr, 2},
        {4, "upstart", "init_job_map", 1},
        {8, "sysv", "init_job_map", 1},
        {16, "required_qiroservice", nullptr, 1},
        {32, "conflict_qiroservice", nullptr, 1},
        {64, "firewall_section_map", nullptr, 1},
        {256, "request_service", nullptr, 1},
    };
    const SERVICE_CFG_INFO_ENTRY *row = QIROServiceCfgConfigInfoTableGet();
    for (const SERVICE_CFG_INFO_ENTRY &w : want) {
        ASSERT_NE(nullptr, row->szKey) << w.szKey;
        EXPECT_EQ(w.id, row->id);
        EXPECT_STREQ(w.szKey, row->szKey);
        EXPECT_STREQ(w.szParent, row->szParent) << w.szKey;
        EXPECT_EQ(w.layer, row->layer) << w.szKey;
        row++;
    }
    EXPECT_EQ(nullptr, row->szKey);
}

TEST_F(ServiceCfg, LayersMergeKeyByTopLevelKey)
{
    ASSERT_TRUE(WriteFile(Base("svc"), R"({"auto_start":"yes","init_job_map":{"upstart":["u"],"sysv":["s"]},)"
                                       R"("display_name":"Base","a":"base","b":"base","c":"base"})"));
    // Only the base: the merged view is the base.
    EXPECT_EQ(R"({"auto_start":"yes","init_job_map":{"upstart":["u"],"sysv":["s"]},)"
              R"("display_name":"Base","a":"base","b":"base","c":"base"})",
              Merged("svc"));

    ASSERT_TRUE(WriteFile(Override("svc"), R"({"b":"override","c":"override","init_job_map":{"sysv":["o"]}})"));
    ASSERT_TRUE(WriteFile(Runtime("svc"), R"({"c":"runtime","display_name":null,"d":[1]})"));
    // Replaced members move to the end; objects are replaced whole; null
    // replaces the member like any value.
    EXPECT_EQ(R"({"auto_start":"yes","a":"base","b":"override","init_job_map":{"sysv":["o"]},)"
              R"("c":"runtime","display_name":null,"d":[1]})",
              Merged("svc"));
    // Nothing is cached: the next read sees the file as it is now.
    ASSERT_TRUE(WriteFile(Runtime("svc"), "{}"));
    EXPECT_EQ(R"({"auto_start":"yes","display_name":"Base","a":"base","b":"override","c":"override",)"
              R"("init_job_map":{"sysv":["o"]}})",
              Merged("svc"));
}

TEST_F(ServiceCfg, MergeSharesValuesAndIgnoresWhatIsNoObject)
{
    Json dst(json_tokener_parse(R"({"a":1,"b":{"x":1}})"));
    {
        Json src(json_tokener_parse(R"({"b":{"y":2},"c":[3]})"));
        QIROServiceCfgObjectMerge(src.get(), dst.get());
        json_object *b = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(dst.get(), "b", &b));
        json_object *srcB = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(src.get(), "b", &srcB));
        EXPECT_EQ(srcB, b); // shared, not copied
    } // src released: dst keeps its own references
    EXPECT_EQ(R"({"a":1,"b":{"y":2},"c":[3]})", Plain(dst.get()));

    Json arr(json_tokener_parse("[1]"));
    const std::string before = Plain(dst.get());
    QIROServiceCfgObjectMerge(arr.get(), dst.get());
    QIROServiceCfgObjectMerge(dst.get(), arr.get());
    QIROServiceCfgObjectMerge(nullptr, dst.get());
    QIROServiceCfgObjectMerge(dst.get(), nullptr);
    QIROServiceCfgObjectMerge(dst.get(), dst.get());
    EXPECT_EQ(before, Plain(dst.get()));
    EXPECT_EQ("[1]", Plain(arr.get()));
}

TEST_F(ServiceCfg, BaseLayerMustBeAValidObject)
{
    struct Case {
        const char *what;
        const char *content; // nullptr: no base file
        std::string msg;
    } cases[] = {
        {"missing", nullptr, "service config for service [svc] is not exist"},
        {"array", "[1]", "Incorrect object format on service [svc]"},
        {"not JSON", "auto_start=yes", "Failed to validate service file [" + Base("svc") + "]"},
        {"empty", "", "Failed to validate service file [" + Base("svc") + "]"},
        {"rule broken", R"({"auto_start":true,"init_job_map":{"upstart":["u"]}})",
         "Failed to validate service file [" + Base("svc") + "]"},
    };
    for (const Case &c : cases) {
        RemoveTree(kBaseDir);
        if (c.content) {
            ASSERT_TRUE(WriteFile(Base("svc"), c.content));
        }
        log.Clear();
        Json obj(QIROServiceCfgLayerObjectGet("svc", SERVICE_CFG_LAYER_BASE));
        EXPECT_EQ(nullptr, obj.get()) << c.what;
        EXPECT_EQ("(null)", Merged("svc")) << c.what;
        EXPECT_TRUE(log.Contains(c.msg, kErr)) << c.what << "\n" << log.Dump();
        // A read never changes the base layer.
        if (c.content) {
            EXPECT_EQ(c.content, ReadFile(Base("svc"))) << c.what;
        }
    }
    // A directory in place of the base file counts as missing.
    RemoveTree(kBaseDir);
    ASSERT_TRUE(MakeDirs(Base("svc")));
    EXPECT_EQ(nullptr, Json(QIROServiceCfgLayerObjectGet("svc", SERVICE_CFG_LAYER_BASE)).get());

    log.Clear();
    QKITErrSet(0, nullptr, 0);
    EXPECT_EQ(nullptr, QIROServiceCfgLayerObjectGet(nullptr, 0));
    EXPECT_EQ(nullptr, QIROServiceCfgRootObjectGet(nullptr));
    EXPECT_EQ(QKIT_ERR_BAD_PARAMETERS, QKITErrGet());
    EXPECT_EQ(2u, log.Find("Invaild Argument (((void *)0) != szServ)=[0]", kErr).size()) << log.Dump();
    log.Clear();
    EXPECT_EQ(nullptr, QIROServiceCfgLayerObjectGet("svc", 3));
    EXPECT_TRUE(log.Contains("Fail to get config for service [svc]", kErr)) << log.Dump();
}

// Override and runtime layers: whatever does not parse is read as empty and
// kept; a JSON value other than an object is deleted by the read.
TEST_F(ServiceCfg, UpperLayersThatAreNoObject)
{
    ASSERT_TRUE(WriteFile(Base("svc"), kMinimal));
    const std::string base = Plain(Json(json_tokener_parse(kMinimal.c_str())).get());
    const std::string truncated = R"({"auto_start":"no)";
    struct Case {
        const char *what;
        std::string content;
        bool deleted;
    } cases[] = {
        {"array", "[\"a\"]", true},
        {"number", "5\n", true},
        {"string", "\"text\"", true},
        {"empty", "", false},
        {"null", "null", false},
        {"not JSON", "auto_start=no", false},
        {"truncated", truncated, false},
        {"deep nesting", std::string(5000, '[') + std::string(5000, ']'), false},
        {"binary", std::string("\xff\xfe\0\x01", 4), false},
        {"huge garbage", std::string(8 << 20, 'x'), false},
    };
    for (int layer : {SERVICE_CFG_LAYER_OVERRIDE, SERVICE_CFG_LAYER_RUNTIME}) {
        const std::string path = layer == SERVICE_CFG_LAYER_OVERRIDE ? Override("svc") : Runtime("svc");
        for (const Case &c : cases) {
            const std::string what = std::string(c.what) + " in layer " + std::to_string(layer);
            ASSERT_TRUE(WriteFile(path, c.content));
            log.Clear();
            EXPECT_EQ(base, Merged("svc")) << what;
            if (c.deleted) {
                EXPECT_FALSE(FileExists(path)) << what;
                EXPECT_TRUE(log.Contains("Incorrect object format on service [svc] type [" +
                                             std::to_string(layer) + "] config, remove file [" + path + "]",
                                         kErr))
                    << what << "\n" << log.Dump();
            } else {
                EXPECT_EQ(c.content, ReadFile(path)) << what;
            }
            ASSERT_TRUE(WriteFile(path, c.content));
            EXPECT_EQ(c.deleted ? "(null)" : "{}", Plain(Json(QIROServiceCfgLayerObjectGet("svc", layer)).get()))
                << what;
        }
        RemoveTree(path);
        // Missing, or a directory in the way: an empty object, nothing removed.
        EXPECT_EQ("{}", Plain(Json(QIROServiceCfgLayerObjectGet("svc", layer)).get()));
        ASSERT_TRUE(MakeDirs(path));
        EXPECT_EQ("{}", Plain(Json(QIROServiceCfgLayerObjectGet("svc", layer)).get()));
        RemoveTree(path);
    }
    // A name cannot lead a read out of the layer's directory, where it
    // would delete whatever non-object JSON it finds.
    ASSERT_TRUE(WriteFile("/tmp/victim.cfg", "[1]"));
    EXPECT_EQ(nullptr, Json(QIROServiceCfgLayerObjectGet("../../../tmp/victim", SERVICE_CFG_LAYER_RUNTIME)).get());
    EXPECT_EQ("[1]", ReadFile("/tmp/victim.cfg"));
}

TEST_F(ServiceCfg, StringValues)
{
    ASSERT_TRUE(WriteFile(Base("svc"), R"({"auto_start":"yes","init_job_map":{"upstart":["u"]},)"
                                       R"("display_name":"File Services","port":2049,"gone":"base",)"
                                       R"("raw":"\u00e9\u0000tail","flags":["a"]})"));
    ASSERT_TRUE(WriteFile(Override("svc"), R"({"gone":null,"display_name":"NFS"})"));
    struct Case {
        const char *key;
        int cb;
        int ret;
        const char *buf; // what the buffer holds afterwards
        int code;        // record after the call (cleared before it)
    } cases[] = {
        {"display_name", 64, 1, "NFS", 0},
        {"display_name", 3, 1, "NF", 0},
        {"auto_start", 64, 1, "yes", 0},
        {"raw", 64, 1, "\xc3\xa9", 0}, // stops at the embedded zero
        {"missing", 64, 0, "untouched", 0},
        {"gone", 64, 0, "untouched", 0},
        {"port", 64, -1, "untouched", QKIT_ERR_JSON_FORMAT},
        {"flags", 64, -1, "untouched", QKIT_ERR_JSON_FORMAT},
        {"init_job_map", 64, -1, "untouched", QKIT_ERR_JSON_FORMAT},
    };
    for (const Case &c : cases) {
        char buf[64] = "untouched";
        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(c.ret, QIROServiceCfgStringValueGet("svc", c.key, buf, c.cb)) << c.key;
        EXPECT_STREQ(c.buf, buf) << c.key;
        EXPECT_EQ(c.code, QKITErrGet()) << c.key;
    }

    char buf[8];
    const struct {
        const char *svc, *key;
        char *buf;
        int cb;
    } bad[] = {{nullptr, "k", buf, 8}, {"svc", nullptr, buf, 8}, {"svc", "k", nullptr, 8}, {"svc", "k", buf, 0}};
    for (const auto &b : bad) {
        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(-1, QIROServiceCfgStringValueGet(b.svc, b.key, b.buf, b.cb));
        EXPECT_EQ(QKIT_ERR_BAD_PARAMETERS, QKITErrGet());
    }
    // No base file: the read fails.
    EXPECT_EQ(-1, QIROServiceCfgStringValueGet("other", "display_name", buf, sizeof(buf)));
}

TEST_F(ServiceCfg, IsPackageOnlyForExactlyYes)
{
    struct Case {
        const char *base;     // is_package member of the base, JSON text, nullptr: none
        const char *runtime;  // the same in the runtime layer
        int want;
    } cases[] = {
        {"\"yes\"", nullptr, 1},
        {"\"Yes\"", nullptr, 0},
        {"\"yes \"", nullptr, 0},
        {"\"no\"", nullptr, 0},
        {"true", nullptr, 0},
        {nullptr, nullptr, 0},
        {"\"no\"", "\"yes\"", 1},
        {"\"yes\"", "null", 0},
        {"\"yes\"", "1", 0},
        {"\"" "yes" "                                        \"", nullptr, 0}, // longer than its buffer
    };
    for (const Case &c : cases) {
        std::string base = R"({"auto_start":"yes","init_job_map":{"upstart":["u"]})";
        if (c.base)
            base += std::string(R"(,"is_package":)") + c.base;
        ASSERT_TRUE(WriteFile(Base("svc"), base + "}"));
        RemoveTree(Runtime("svc"));
        if (c.runtime) {
            ASSERT_TRUE(WriteFile(Runtime("svc"), std::string(R"({"is_package":)") + c.runtime + "}"));
        }
        EXPECT_EQ(c.want, QIROServiceIsPackage("svc")) << (c.base ? c.base : "-") << " / "
                                                        << (c.runtime ? c.runtime : "-");
    }
    EXPECT_EQ(0, QIROServiceIsPackage("no-such-service"));
    log.Clear();
    QKITErrSet(0, nullptr, 0);
    EXPECT_EQ(0, QIROServiceIsPackage(nullptr));
    EXPECT_EQ(QKIT_ERR_BAD_PARAMETERS, QKITErrGet());
    EXPECT_TRUE(log.Contains("Invaild Argument (((void *)0) != szService)=[0]", kErr)) << log.Dump();
}

TEST_F(ServiceCfg, ArrayIntoList)
{
    Json obj(json_tokener_parse(R"({"a":["x",1,"y",null,"x",{"k":"z"},["w"],"z"],"s":"x","n":null,"e":[]})"));
    TestList list({"y", "q"});
    QKIT_LIST **pp = &list.p;
    EXPECT_EQ(4, QIROServiceCfgListGetFromArray(obj.get(), "a", pp));
    EXPECT_EQ("y,q,x,z", Join(list.p));
    // An empty array still answers with the count; no array answers 0.
    EXPECT_EQ(4, QIROServiceCfgListGetFromArray(obj.get(), "e", pp));
    for (const char *key : {"s", "n", "missing"}) {
        EXPECT_EQ(0, QIROServiceCfgListGetFromArray(obj.get(), key, pp)) << key;
    }
    EXPECT_EQ(4, list.p->nItem);
    // The object still owns its array: no reference was taken or dropped.
    EXPECT_EQ(R"({"a":["x",1,"y",null,"x",{"k":"z"},["w"],"z"],"s":"x","n":null,"e":[]})", Plain(obj.get()));

    QKIT_LIST *null = nullptr;
    const struct {
        json_object *obj;
        const char *key;
        QKIT_LIST **pp;
    } bad[] = {{nullptr, "a", pp}, {obj.get(), nullptr, pp}, {obj.get(), "a", nullptr}, {obj.get(), "a", &null}};
    for (const auto &b : bad) {
        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(-1, QIROServiceCfgListGetFromArray(b.obj, b.key, b.pp));
        EXPECT_EQ(QKIT_ERR_BAD_PARAMETERS, QKITErrGet());
    }
}

// Every id reads its own array from the merged view.
TEST_F(ServiceCfg, ConfigInfoGetEachId)
{
    ASSERT_TRUE(WriteFile(Base("svc"), R"({"auto_start":"yes",)"
                                       R"("required_resource":{"volume":["vol"],"share":["share"],"custom":["rr"]},)"
                                       R"("init_job_map":{"upstart":["up"],"sysv":["sysv"]},)"
                                       R"("required_qiroservice":["req"],"conflict_qiroservice":["con"],)"
                                       R"("firewall_section_map":["fw"],"request_service":["rs"],)"
                                       R"("custom":["base-custom"]})"));
    ASSERT_TRUE(WriteFile(Runtime("svc"), R"({"custom":["c1","c2","c1",7]})"));
    const struct {
        int id;
        const char *want;
    } ids[] = {
        {SERVICE_CFG_INFO_VOLUME, "old,vol"},
        {SERVICE_CFG_INFO_SHARE, "old,share"},
        {SERVICE_CFG_INFO_UPSTART, "old,up"},
        {SERVICE_CFG_INFO_SYSV, "old,sysv"},
        {SERVICE_CFG_INFO_REQUIRED_SERVICE, "old,req"},
        {SERVICE_CFG_INFO_CONFLICT_SERVICE, "old,con"},
        {SERVICE_CFG_INFO_FIREWALL_SECTION_MAP, "old,fw"},
        {SERVICE_CFG_INFO_CUSTOM, "old,c1,c2"}, // the top-level one, from the runtime layer
        {SERVICE_CFG_INFO_REQUEST_SERVICE, "old,rs"},
    };
    for (const auto &i : ids) {
        TestList list({"old"});
        EXPECT_EQ(0, QIROServiceCfgConfigInfoGet("svc", i.id, &list.p)) << i.id;
        EXPECT_EQ(i.want, Join(list.p)) << i.id;
    }

    // Not an id of the table, or two ids at once.
    for (int id : {0, 3, 129, 512, -1}) {
        TestList list;
        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(-1, QIROServiceCfgConfigInfoGet("svc", id, &list.p)) << id;
        EXPECT_EQ(QKIT_ERR_BAD_PARAMETERS, QKITErrGet()) << id;
    }
    QKIT_LIST *null = nullptr;
    EXPECT_EQ(-1, QIROServiceCfgConfigInfoGet("svc", 1, nullptr));
    EXPECT_EQ(-1, QIROServiceCfgConfigInfoGet("svc", 1, &null));
    TestList list;
    EXPECT_EQ(-1, QIROServiceCfgConfigInfoGet(nullptr, 1, &list.p));
    EXPECT_EQ(-1, QIROServiceCfgConfigInfoGet("missing", 1, &list.p));
}

TEST_F(ServiceCfg, ConfigInfoGetThroughTheLayers)
{
    ASSERT_TRUE(WriteFile(Base("svc"), R"({"auto_start":"yes","init_job_map":{"upstart":["up"]},)"
                                       R"("required_resource":{"volume":["vol"],"share":["s1"]}})"));
    struct Case {
        const char *what;
        const char *override_; // nullptr: no override file
        int id;
        int ret;
        const char *want;
        int code;
    } cases[] = {
        {"base only", nullptr, SERVICE_CFG_INFO_VOLUME, 0, "vol", 0},
        // The override's parent object hides the base's whole parent.
        {"parent replaced", R"({"required_resource":{"share":["s2"]}})", SERVICE_CFG_INFO_VOLUME, 0, "", 0},
        {"parent replaced, other key", R"({"required_resource":{"share":["s2"]}})", SERVICE_CFG_INFO_SHARE, 0,
         "s2", 0},
        {"parent null", R"({"required_resource":null})", SERVICE_CFG_INFO_VOLUME, 0, "", 0},
        {"parent not an object", R"({"required_resource":["vol"]})", SERVICE_CFG_INFO_VOLUME, -1, "",
         QKIT_ERR_JSON_FORMAT},
        {"member not an array", R"({"required_resource":{"volume":"vol"}})", SERVICE_CFG_INFO_VOLUME, 0, "", 0},
        {"numbers only", R"({"request_service":[1,2]})", SERVICE_CFG_INFO_REQUEST_SERVICE, 0, "", 0},
        {"missing top-level member", nullptr, SERVICE_CFG_INFO_CUSTOM, 0, "", 0},
    };
    for (const Case &c : cases) {
        RemoveTree(Override("svc"));
        if (c.override_) {
            ASSERT_TRUE(WriteFile(Override("svc"), c.override_));
        }
        TestList list;
        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(c.ret, QIROServiceCfgConfigInfoGet("svc", c.id, &list.p)) << c.what;
        EXPECT_EQ(c.want, Join(list.p)) << c.what;
        EXPECT_EQ(c.code, QKITErrGet()) << c.what;
    }
}

// Every id writes its own layer's file, and that file alone.
TEST_F(ServiceCfg, ConfigInfoSetEachId)
{
    ASSERT_TRUE(WriteFile(Base("svc"), kMinimal));
    const struct {
        int id;
        std::string file;
        const char *json; // the layer file after the write
    } ids[] = {
        {SERVICE_CFG_INFO_VOLUME, Override("svc"), R"({"required_resource":{"volume":["b","a","b"]}})"},
        {SERVICE_CFG_INFO_SHARE, Override("svc"), R"({"required_resource":{"share":["b","a","b"]}})"},
        {SERVICE_CFG_INFO_UPSTART, Override("svc"), R"({"init_job_map":{"upstart":["b","a","b"]}})"},
        {SERVICE_CFG_INFO_SYSV, Override("svc"), R"({"init_job_map":{"sysv":["b","a","b"]}})"},
        {SERVICE_CFG_INFO_REQUIRED_SERVICE, Override("svc"), R"({"required_qiroservice":["b","a","b"]})"},
        {SERVICE_CFG_INFO_CONFLICT_SERVICE, Override("svc"), R"({"conflict_qiroservice":["b","a","b"]})"},
        {SERVICE_CFG_INFO_FIREWALL_SECTION_MAP, Override("svc"), R"({"firewall_section_map":["b","a","b"]})"},
        {SERVICE_CFG_INFO_CUSTOM, Runtime("svc"), R"({"custom":["b","a","b"]})"},
        {SERVICE_CFG_INFO_REQUEST_SERVICE, Override("svc"), R"({"request_service":["b","a","b"]})"},
    };
    TestList items({"b", "a", "b"});
    for (const auto &i : ids) {
        RemoveTree(Override("svc"));
        RemoveTree(kRuntimeDir);
        EXPECT_EQ(0, QIROServiceCfgConfigInfoSet("svc", i.id, items.p)) << i.id;
        EXPECT_EQ(i.json, FileJson(i.file)) << i.id;
        EXPECT_EQ(0644u, Mode(i.file)) << i.id;
        EXPECT_EQ(kMinimal, ReadFile(Base("svc"))) << i.id;
        // The other upper layer stays untouched.
        EXPECT_FALSE(FileExists(i.file == Runtime("svc") ? Override("svc") : Runtime("svc"))) << i.id;
    }
    // The runtime directory is made, root's, mode 0755.
    RemoveTree("/run/qiroservice");
    ASSERT_EQ(0, QIROServiceCfgConfigInfoSet("svc", SERVICE_CFG_INFO_CUSTOM, items.p));
    struct stat st;
    ASSERT_EQ(0, stat(kRuntimeDir.c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(0u, st.st_gid);

    for (int id : {0, 3, 1024}) {
        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(-1, QIROServiceCfgConfigInfoSet("svc", id, items.p)) << id;
        EXPECT_EQ(QKIT_ERR_BAD_PARAMETERS, QKITErrGet()) << id;
    }
    EXPECT_EQ(-1, QIROServiceCfgConfigInfoSet(nullptr, SERVICE_CFG_INFO_CUSTOM, items.p));
    EXPECT_EQ(QKIT_ERR_BAD_PARAMETERS, QKITErrGet());
}

TEST_F(ServiceCfg, ConfigInfoSetKeepsTheRestOfTheLayer)
{
    ASSERT_TRUE(WriteFile(Base("svc"), R"({"auto_start":"yes","init_job_map":{"upstart":["up"]},"custom":["bc"]})"));
    ASSERT_TRUE(WriteFile(Override("svc"), R"({"required_resource":{"share":["s"],"volume":["v"]},"z":1})"));
    ASSERT_TRUE(WriteFile(Runtime("svc"), R"({"custom":["rc"],"y":"keep"})"));
    TestList two({"n1", "n2"});
    TestList empty;
    struct Step {
        int id;
        const QKIT_LIST *list;
        std::string file;
        const char *json;
    } steps[] = {
        // The array goes to the end of its holder; other members stay.
        {SERVICE_CFG_INFO_VOLUME, two.p, Override("svc"),
         R"({"required_resource":{"share":["s"],"volume":["n1","n2"]},"z":1})"},
        {SERVICE_CFG_INFO_SHARE, empty.p, Override("svc"), R"({"required_resource":{"volume":["n1","n2"]},"z":1})"},
        // The parent stays, even empty.
        {SERVICE_CFG_INFO_VOLUME, nullptr, Override("svc"), R"({"required_resource":{},"z":1})"},
        {SERVICE_CFG_INFO_UPSTART, two.p, Override("svc"),
         R"({"required_resource":{},"z":1,"init_job_map":{"upstart":["n1","n2"]}})"},
        {SERVICE_CFG_INFO_CUSTOM, empty.p, Runtime("svc"), R"({"y":"keep"})"},
    };
    for (const Step &s : steps) {
        EXPECT_EQ(0, QIROServiceCfgConfigInfoSet("svc", s.id, s.list)) << s.json;
        EXPECT_EQ(s.json, FileJson(s.file));
    }
    // With "custom" gone from the runtime layer, the base's shows through.
    TestList got;
    EXPECT_EQ(0, QIROServiceCfgConfigInfoGet("svc", SERVICE_CFG_INFO_CUSTOM, &got.p));
    EXPECT_EQ("bc", Join(got.p));

    // A parent of the wrong kind in the layer is replaced by an object.
    ASSERT_TRUE(WriteFile(Override("svc"), R"({"init_job_map":["x"],"a":1})"));
    EXPECT_EQ(0, QIROServiceCfgConfigInfoSet("svc", SERVICE_CFG_INFO_SYSV, two.p));
    EXPECT_EQ(R"({"a":1,"init_job_map":{"sysv":["n1","n2"]}})", FileJson(Override("svc")));
}

TEST_F(ServiceCfg, ConfigInfoSetOnBrokenRuntimeFiles)
{
    ASSERT_TRUE(WriteFile(Base("svc"), kMinimal));
    TestList items({"quelm-upgrade"});
    // A JSON array: the first write's read deletes it and fails, the next
    // write succeeds.
    ASSERT_TRUE(WriteFile(Runtime("svc"), R"(["custom"])"));
    log.Clear();
    EXPECT_EQ(-1, QIROServiceCfgConfigInfoSet("svc", SERVICE_CFG_INFO_CUSTOM, items.p));
    EXPECT_TRUE(log.Contains("Failed to get json object for set service config info", kErr)) << log.Dump();
    EXPECT_FALSE(FileExists(Runtime("svc")));
    EXPECT_EQ(0, QIROServiceCfgConfigInfoSet("svc", SERVICE_CFG_INFO_CUSTOM, items.p));
    EXPECT_EQ(R"({"custom":["quelm-upgrade"]})", FileJson(Runtime("svc")));

    // Empty or not JSON at all: replaced by a file with only the member.
    for (const char *content : {"", "custom=quelm", "{\"custom\":[\"a\""}) {
        ASSERT_TRUE(WriteFile(Runtime("svc"), content));
        EXPECT_EQ(0, QIROServiceCfgConfigInfoSet("svc", SERVICE_CFG_INFO_CUSTOM, items.p)) << content;
        EXPECT_EQ(R"({"custom":["quelm-upgrade"]})", FileJson(Runtime("svc"))) << content;
    }
}

// Whatever bytes the strings hold, what is written reads back the same.
TEST_F(ServiceCfg, ConfigInfoRoundTripsAnyString)
{
    ASSERT_TRUE(WriteFile(Base("svc"), kMinimal));
    const std::vector<std::string> items = {"plain", "quote\"back\\slash/", "tab\tline\n", "\xc3\xa9",
                                            "\xff\xfe not UTF-8", "", std::string(100000, 'z')};
    TestList list(items);
    ASSERT_EQ(0, QIROServiceCfgConfigInfoSet("svc", SERVICE_CFG_INFO_CUSTOM, list.p));
    TestList got;
    ASSERT_EQ(0, QIROServiceCfgConfigInfoGet("svc", SERVICE_CFG_INFO_CUSTOM, &got.p));
    ASSERT_EQ((int)items.size(), got.p->nItem);
    for (size_t i = 0; i < items.size(); i++)
        EXPECT_EQ(items[i], QKITListGet(got.p, (int)i)) << i;
}

TEST_F(ServiceCfg, FileWriteReplacesAtomically)
{
    const std::string path = "/run/qiroservice/service/w.cfg";
    ASSERT_TRUE(WriteFile(path, "old", 0600));
    Json obj(json_tokener_parse(R"({"custom":["a","b"],"o":{"k":"\u00e9"}})"));
    ASSERT_EQ(0, QIROServiceCfgFileWrite(path.c_str(), obj.get()));
    // The pretty format, mode 0644, and nothing beside it.
    EXPECT_EQ(json_object_to_json_string_ext(obj.get(), JSON_C_TO_STRING_PRETTY), ReadFile(path));
    EXPECT_NE(std::string::npos, ReadFile(path).find("\n  \"custom\""));
    EXPECT_EQ(0644u, Mode(path));
    EXPECT_EQ(std::vector<std::string>{"w.cfg"}, DirNames(kRuntimeDir));
    // Still the caller's object, usable after the write.
    EXPECT_EQ(R"({"custom":["a","b"],"o":{"k":"é"}})", Plain(obj.get()));

    // Plain files standing where directories belong are replaced.
    RemoveTree("/run/qiroservice");
    ASSERT_TRUE(WriteFile("/run/qiroservice", "not a directory"));
    ASSERT_EQ(0, QIROServiceCfgFileWrite(path.c_str(), obj.get()));
    EXPECT_EQ(0755u, Mode("/run/qiroservice"));
    EXPECT_EQ(0644u, Mode(path));
}

// The directories that a write makes are 0755 whatever the caller's umask,
// which is left as it was.
TEST_F(ServiceCfg, FileWriteMakesDirectoriesWithMode0755UnderAnyUmask)
{
    const std::string path = "/run/qiroservice/deep/er/w.cfg";
    Json obj(json_tokener_parse(R"({"a":"b"})"));
    for (mode_t mask : {0000, 0077, 0022, 0777}) {
        RemoveTree("/run/qiroservice");
        mode_t before = umask(mask);
        int rc = QIROServiceCfgFileWrite(path.c_str(), obj.get());
        mode_t after = umask(before);
        ASSERT_EQ(0, rc) << std::oct << mask;
        EXPECT_EQ(mask, after) << std::oct << mask;
        for (const char *dir : {"/run/qiroservice", "/run/qiroservice/deep", "/run/qiroservice/deep/er"})
            EXPECT_EQ(0755u, Mode(dir)) << dir << " under umask " << std::oct << mask;
        EXPECT_EQ(0644u, Mode(path)) << std::oct << mask;
    }
    RemoveTree("/run/qiroservice");
}

// Whatever step fails, the old file stays as it was and no temporary file
// is left behind.
TEST_F(ServiceCfg, FileWriteFailuresLeaveNoTemporaryFile)
{
    Json small(json_tokener_parse(R"({"a":"b"})"));
    Json big(json_object_new_object());
    json_object_object_add(big.get(), "big", json_object_new_string(std::string(256 << 10, 'x').c_str()));

    // Write: a tiny file system that fills up.
    ASSERT_TRUE(MakeDirs("/tmp/full"));
    ASSERT_EQ(0, mount("tmpfs", "/tmp/full", "tmpfs", 0, "size=64k")) << strerror(errno);
    ASSERT_TRUE(WriteFile("/tmp/full/s.cfg", "old"));
    EXPECT_EQ(-1, QIROServiceCfgFileWrite("/tmp/full/s.cfg", big.get()));
    EXPECT_EQ(QKIT_ERR_WRITE_FAILED, QKITErrGet());
    EXPECT_STREQ("servicecfg_root_object_set.cpp", QKITErrFileGet());
    EXPECT_EQ("old", ReadFile("/tmp/full/s.cfg"));
    EXPECT_EQ(std::vector<std::string>{"s.cfg"}, DirNames("/tmp/full"));

    // Rename: a non-empty directory holds the target's name.
    ASSERT_TRUE(WriteFile("/tmp/r/s.cfg/keep", "k"));
    EXPECT_EQ(-1, QIROServiceCfgFileWrite("/tmp/r/s.cfg", small.get()));
    EXPECT_EQ(QKIT_ERR_RENAME_FAILED, QKITErrGet());
    EXPECT_EQ(std::vector<std::string>{"s.cfg"}, DirNames("/tmp/r"));
    EXPECT_EQ("k", ReadFile("/tmp/r/s.cfg/keep"));

    // Temporary file: a read-only file system.
    ASSERT_TRUE(MakeDirs("/tmp/ro"));
    ASSERT_EQ(0, mount("tmpfs", "/tmp/ro", "tmpfs", MS_RDONLY, "size=64k")) << strerror(errno);
    EXPECT_EQ(-1, QIROServiceCfgFileWrite("/tmp/ro/s.cfg", small.get()));
    EXPECT_EQ(QKIT_ERR_OPEN_FAILED, QKITErrGet());
    EXPECT_TRUE(DirNames("/tmp/ro").empty());

    // Directory: it cannot be made below the read-only mount.
    log.Clear();
    EXPECT_EQ(-1, QIROServiceCfgFileWrite("/tmp/ro/sub/s.cfg", small.get()));
    EXPECT_EQ(QKIT_ERR_MKDIR_FAILED, QKITErrGet());
    EXPECT_TRUE(log.Contains("QIROFSMkdirP(/tmp/ro/sub) failed. [0x3C00 fs_mkdir_p.cpp:", kErr)) << log.Dump();

    // A layer write that fails the same way keeps the old layer file.
    ASSERT_TRUE(WriteFile(Base("svc"), kMinimal));
    ASSERT_TRUE(WriteFile(Runtime("svc"), R"({"custom":["old"]})"));
    ASSERT_EQ(0, mount("tmpfs", kRuntimeDir.c_str(), "tmpfs", 0, "size=64k"));
    ASSERT_TRUE(WriteFile(Runtime("svc"), R"({"custom":["old"]})"));
    TestList huge({std::string(200 << 10, 'h')});
    EXPECT_EQ(-1, QIROServiceCfgConfigInfoSet("svc", SERVICE_CFG_INFO_CUSTOM, huge.p));
    EXPECT_EQ(QKIT_ERR_WRITE_FAILED, QKITErrGet());
    EXPECT_EQ(R"({"custom":["old"]})", ReadFile(Runtime("svc")));
    EXPECT_EQ(std::vector<std::string>{"svc.cfg"}, DirNames(kRuntimeDir));

    const std::string tooLong = "/tmp/" + std::string(5000, 'd') + "/s.cfg";
    const struct {
        const char *path;
        json_object *obj;
        const char *msg;
        int code;
    } bad[] = {
        {nullptr, small.get(), "Invaild Argument (((void *)0) != szPath)=[0]", QKIT_ERR_BAD_PARAMETERS},
        {"/tmp/x.cfg", nullptr, "Invaild Argument (NULL != pObj)=[0]", QKIT_ERR_BAD_PARAMETERS},
        {tooLong.c_str(), small.get(), "faild to get dir path [", 0},
    };
    for (const auto &b : bad) {
        log.Clear();
        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(-1, QIROServiceCfgFileWrite(b.path, b.obj));
        EXPECT_EQ(b.code, QKITErrGet());
        EXPECT_TRUE(log.Contains(b.msg, kErr)) << b.msg << "\n" << log.Dump();
    }
    QKITErrSet(0, nullptr, 0);
    EXPECT_EQ(-1, QIROServiceCfgRootObjectSet(nullptr, small.get(), 2));
    EXPECT_EQ(-1, QIROServiceCfgRootObjectSet("svc", nullptr, 2));
    EXPECT_EQ(-1, QIROServiceCfgRootObjectSet("svc", small.get(), 3));
    EXPECT_EQ(QKIT_ERR_BAD_PARAMETERS, QKITErrGet());
}

TEST_F(ServiceCfg, RootObjectSetWritesTheLayersFile)
{
    Json obj(json_tokener_parse(R"({"k":"v"})"));
    for (int layer : {SERVICE_CFG_LAYER_OVERRIDE, SERVICE_CFG_LAYER_RUNTIME}) {
        ASSERT_EQ(0, QIROServiceCfgRootObjectSet("svc", obj.get(), layer));
    }
    EXPECT_EQ(R"({"k":"v"})", FileJson(Override("svc")));
    EXPECT_EQ(R"({"k":"v"})", FileJson(Runtime("svc")));
}

TEST_F(ServiceCfg, EnumerationMovesInvalidBaseFilesAside)
{
    const std::string longName = std::string(240, 'l') + ".cfg";
    const std::string longBad = std::string(240, 'm') + ".cfg";
    const std::string bad = R"({"auto_start":"yes"})";
    ASSERT_TRUE(WriteFile(kBaseDir + "/good.cfg", kMinimal));
    ASSERT_TRUE(WriteFile(kBaseDir + "/.cfg", kMinimal));
    ASSERT_TRUE(WriteFile(kBaseDir + "/" + longName, kMinimal));
    ASSERT_TRUE(WriteFile(kBaseDir + "/norules.cfg", bad));
    ASSERT_TRUE(WriteFile(kBaseDir + "/notjson.cfg", "{"));
    ASSERT_TRUE(WriteFile(kBaseDir + "/" + longBad, bad));
    ASSERT_TRUE(WriteFile(kBaseDir + "/readme.txt", "not a service"));
    ASSERT_TRUE(WriteFile(kBaseDir + "/good.cfg.bak", kMinimal));
    ASSERT_TRUE(MakeDirs(kBaseDir + "/dir.cfg"));
    ASSERT_EQ(0, symlink("good.cfg", (kBaseDir + "/link.cfg").c_str()));
    ASSERT_FALSE(FileExists(kErrorDir));

    // Appended after what the list held, in directory order.
    TestList paths({"first"});
    mode_t mask = umask(022);
    int r = QIROServiceCfgEnum(&paths.p);
    umask(mask);
    ASSERT_EQ(0, r);
    EXPECT_STREQ("first", QKITListGet(paths.p, 0));
    EXPECT_EQ(Sorted({"first", kBaseDir + "/.cfg", kBaseDir + "/good.cfg", kBaseDir + "/" + longName,
                      kBaseDir + "/link.cfg"}),
              Sorted(paths.p));

    for (const std::string &name : {std::string("norules.cfg"), std::string("notjson.cfg"), longBad}) {
        EXPECT_FALSE(FileExists(kBaseDir + "/" + name)) << name;
        EXPECT_TRUE(FileExists(kErrorDir + "/" + name)) << name;
    }
    EXPECT_EQ(bad, ReadFile(kErrorDir + "/norules.cfg"));
    // The first move makes the error directory; every later one finds it
    // there and logs errno 17.
    EXPECT_EQ(0755u, Mode(kErrorDir));
    EXPECT_EQ(2u, log.Find("Failed to mkdir [" + kErrorDir + "] errno=17/", kErr).size()) << log.Dump();
    EXPECT_TRUE(FileExists(kBaseDir + "/readme.txt"));
    EXPECT_TRUE(FileExists(kBaseDir + "/good.cfg.bak"));

    // The services are the names less ".cfg"; the empty name included.
    // A file of the same name in the error directory is replaced.
    ASSERT_TRUE(WriteFile(kBaseDir + "/late.cfg", "[]"));
    ASSERT_TRUE(WriteFile(kErrorDir + "/late.cfg", "older"));
    TestList names;
    ASSERT_EQ(0, QIROServiceEnum(&names.p));
    EXPECT_EQ(Sorted({"", "good", std::string(240, 'l'), "link"}), Sorted(names.p));
    EXPECT_EQ("[]", ReadFile(kErrorDir + "/late.cfg"));
}

TEST_F(ServiceCfg, EnumerationFailures)
{
    // No base directory at all.
    TestList list;
    QKITErrSet(0, nullptr, 0);
    EXPECT_EQ(-1, QIROServiceCfgEnum(&list.p));
    EXPECT_EQ(QKIT_ERR_OPEN_FAILED, QKITErrGet());
    EXPECT_EQ(-1, QIROServiceEnum(&list.p));
    EXPECT_EQ(0, list.p->nItem);

    // The error directory cannot be made: the file stays, logged.
    ASSERT_TRUE(WriteFile(kBaseDir + "/bad.cfg", "{}"));
    ASSERT_TRUE(WriteFile(kErrorDir, "a file in the way"));
    log.Clear();
    EXPECT_EQ(0, QIROServiceEnum(&list.p));
    EXPECT_EQ(0, list.p->nItem);
    EXPECT_TRUE(FileExists(kBaseDir + "/bad.cfg"));
    EXPECT_TRUE(log.Contains("Failed to move file [" + kBaseDir + "/bad.cfg] to [" + kErrorDir + "/bad.cfg] errno=20/",
                             kErr))
        << log.Dump();

    QKIT_LIST *null = nullptr;
    for (auto fn : {QIROServiceCfgEnum, QIROServiceEnum}) {
        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(-1, fn(nullptr));
        EXPECT_EQ(-1, fn(&null));
        EXPECT_EQ(QKIT_ERR_BAD_PARAMETERS, QKITErrGet());
    }
}

} // namespace
