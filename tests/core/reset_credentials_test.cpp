#include "child_process_support.h"
#include "log_capture.h"
#include "qkit.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>

using namespace qirotest;

namespace {

const int kAuthErr = LOG_AUTH | LOG_ERR;

// The process's real, effective and saved ids and its groups.
std::string Ids()
{
    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    getresuid(&ru, &eu, &su);
    getresgid(&rg, &eg, &sg);
    std::vector<gid_t> groups(getgroups(0, nullptr));
    groups.resize(getgroups((int)groups.size(), groups.data()));
    std::sort(groups.begin(), groups.end());
    std::string text = "uid " + std::to_string(ru) + " " + std::to_string(eu) + " " + std::to_string(su) + ", gid " +
                       std::to_string(rg) + " " + std::to_string(eg) + " " + std::to_string(sg) + ", groups";
    for (gid_t g : groups)
        text += " " + std::to_string(g);
    return text;
}

struct passwd Entry(const char *szName)
{
    struct passwd *pw = getpwnam(szName);
    return pw != nullptr ? *pw : passwd{};
}

// A user whose entry does not fit the lookup buffer: not retried with a
// larger one. The entry is there only during the lookup, since it spoils
// every lookup that reads past it.
bool LookUpTooLongEntry()
{
    std::string passwd = ReadFile("/etc/passwd");
    WriteFile("/etc/passwd", passwd + "qlong:x:2003:2101:" + std::string(2000, 'g') + ":/nonexistent:/bin/false\n");
    bool switched = ResetCredentialsByNameImpl("qlong", false);
    WriteFile("/etc/passwd", passwd);
    return switched;
}

class Credentials : public ChildProcessTest {
protected:
    void SetUp() override
    {
        ChildProcessTest::SetUp();
        // quser: login group qstaff, member of qgroup; qother: its own
        // group; root: also in qadmin.
        ASSERT_TRUE(AddGroup("qgroup", 2100, {"quser"}));
        ASSERT_TRUE(AddGroup("qstaff", 2101));
        ASSERT_TRUE(AddGroup("qother", 2102));
        ASSERT_TRUE(AddGroup("qadmin", 2103, {"root"}));
        ASSERT_TRUE(AddUser("quser", 2001, 2101));
        ASSERT_TRUE(AddUser("qother", 2002, 2102));

        // Programs whose owner and group choose the switch.
        ASSERT_TRUE(InstallHelperAs("exit_with", "/tmp/bin/group1", 2001, 1));
        ASSERT_TRUE(InstallHelperAs("exit_with", "/tmp/bin/group2102", 2001, 2102));
        ASSERT_TRUE(InstallHelperAs("exit_with", "/tmp/bin/unknown-owner", 4242, 2101));
        RemoveTree("/tmp/bin/link");
        ASSERT_EQ(0, symlink("group1", "/tmp/bin/link"));
        ASSERT_EQ(0, lchown("/tmp/bin/link", 2002, 2102));
    }
};

struct SwitchCase {
    const char *what;
    std::function<bool()> call;
    bool result;
    std::string ids;      // after the call, in the child that made it
    const char *message;  // the one line logged at LOG_AUTH | LOG_ERR, if any
};

void ExpectSwitches(const std::vector<SwitchCase> &cases)
{
    for (const auto &c : cases) {
        LogCapture log;
        ASSERT_TRUE(log.Ok());
        std::string report = InChild([&] {
            bool switched = c.call();
            return std::string(switched ? "true, " : "false, ") + Ids();
        });
        EXPECT_EQ(std::string(c.result ? "true, " : "false, ") + c.ids, report) << c.what;
        std::vector<LogLine> lines = log.Lines();
        if (c.message == nullptr) {
            EXPECT_TRUE(lines.empty()) << c.what << ":\n" << log.Dump();
        } else {
            ASSERT_EQ(1u, lines.size()) << c.what << ":\n" << log.Dump();
            EXPECT_EQ(c.message, lines[0].text) << c.what;
            EXPECT_EQ(kAuthErr, lines[0].priority) << c.what;
        }
    }
}

const char kQuserForGood[] = "uid 2001 2001 2001, gid 2101 2101 2101, groups 2100 2101";
const char kQuserForNow[] = "uid 0 2001 0, gid 0 2101 0, groups 2100 2101";
const char kQotherForGood[] = "uid 2002 2002 2002, gid 2102 2102 2102, groups 2102";

TEST_F(Credentials, SwitchesTemporarilyOrForGood)
{
    ExpectSwitches({
        // The entry's ids, the user's groups.
        {"entry, temporary", [] { return ResetCredentials(Entry("quser"), true); }, true, kQuserForNow, nullptr},
        {"entry, for good", [] { return ResetCredentials(Entry("quser"), false); }, true, kQuserForGood, nullptr},
        {"name, temporary", [] { return ResetCredentialsByName("quser", true); }, true, kQuserForNow, nullptr},
        {"name, for good", [] { return ResetCredentialsByName(std::string("quser"), false); }, true, kQuserForGood,
         nullptr},
        {"name without regaining root", [] { return ResetCredentialsByNameImpl(std::string("quser"), false); }, true,
         kQuserForGood, nullptr},
        // The program file's group 1 asks for the temporary switch; the ids
        // are those of the owner's entry, never the file's group.
        {"program of group 1", [] { return ResetCredentialsByExecutable("/tmp/bin/group1", true); }, true,
         kQuserForNow, nullptr},
        {"program of another group",
         [] { return ResetCredentialsByExecutable(std::string("/tmp/bin/group2102"), true); }, true, kQuserForGood,
         nullptr},
        {"link followed", [] { return ResetCredentialsByExecutableImpl("/tmp/bin/link", true); }, true, kQuserForNow,
         nullptr},
        {"link itself", [] { return ResetCredentialsByExecutableImpl(std::string("/tmp/bin/link"), false); }, true,
         kQotherForGood, nullptr},
        // Root's own entry: the ids stay, the groups become root's.
        {"root, temporary", [] { return ResetCredentials(Entry("root"), true); }, true,
         "uid 0 0 0, gid 0 0 0, groups 0 2103", nullptr},
        // A temporary switch keeps root within reach for the next one.
        {"temporary, then another user",
         [] { return ResetCredentialsByName("quser", true) && ResetCredentialsByName("qother", false); }, true,
         kQotherForGood, nullptr},
    });
}

TEST_F(Credentials, RefusesAndLogsWhatItCannotDo)
{
    const std::string root = Ids();
    ExpectSwitches({
        {"unknown name", [] { return ResetCredentialsByName("nosuch", false); }, false, root,
         "ERROR: getpwnam(nosuch) [Name not found]"},
        {"entry too long for the buffer", [] { return LookUpTooLongEntry(); }, false, root,
         "ERROR: getpwnam(qlong) [Numerical result out of range]"},
        {"NULL name", [] { return ResetCredentialsByName(nullptr, false); }, false, root,
         "ERROR: name shall NOT be NULL"},
        {"entry without a name", [] { return ResetCredentials(passwd{}, false); }, false, root,
         "ERROR: name shall NOT be NULL"},
        {"NULL path", [] { return ResetCredentialsByExecutableImpl(nullptr, true); }, false, root,
         "ERROR: path shall NOT be NULL"},
        {"missing program", [] { return ResetCredentialsByExecutable("/tmp/bin/none", false); }, false, root,
         "ERROR: stat(/tmp/bin/none) [No such file or directory]"},
        {"owner not in the database", [] { return ResetCredentialsByExecutable("/tmp/bin/unknown-owner", true); },
         false, root, "ERROR: getpwuid(4242) [UID not found]"},
        // After a switch for good, root cannot be had back.
        {"entry after a switch for good",
         [] { return ResetCredentialsByName("quser", false) && ResetCredentials(Entry("qother"), false); }, false,
         kQuserForGood, "ERROR: You shall not pass by ResetCredentials!"},
        {"name after a switch for good",
         [] { return ResetCredentialsByName("quser", false) && ResetCredentialsByName("qother", false); }, false,
         kQuserForGood, "ERROR: You shall not pass by ResetCredentialsByName!"},
        {"program after a switch for good",
         [] {
             return ResetCredentialsByName("quser", false) &&
                    ResetCredentialsByExecutable("/tmp/bin/group2102", true);
         },
         false, kQuserForGood, "ERROR: You shall not pass by ResetCredentialsByExecutable!"},
        {"name without root",
         [] { return ResetCredentialsByName("quser", false) && ResetCredentialsByNameImpl("qother", false); }, false,
         kQuserForGood, "ERROR: initgroups(qother, 2102) [Operation not permitted]"},
    });
}

} // namespace
