// Stand-ins for the virtual-machine host's tools, for tests of the checks
// that run them.
#ifndef QIROTEST_VQUELM_STANDINS_H
#define QIROTEST_VQUELM_STANDINS_H

#include "sandbox.h"
#include "vquelm_updater.h"

#include <string>

namespace qirotest {

// Where the query tool records each query it gets, one per line.
inline const char *VquelmToolCalls()
{
    return "/tmp/vquelm.calls";
}

// The query tool: records each query, then prints the reply for it (""
// prints nothing) and exits with the status given.
inline bool InstallVquelmQueryTool(const std::string &hostReply, const std::string &packageReply,
                                   int packageStatus = 0)
{
    auto print = [](const std::string &reply) {
        return reply.empty() ? std::string(":") : "printf '%s\\n' '" + reply + "'";
    };
    return InstallTool(UPDT_VQUELM_TOOL,
                       "#!/bin/sh\n"
                       "echo \"$@\" >> " + std::string(VquelmToolCalls()) + "\n"
                       "case \"$1\" in\n"
                       "--host-quelm-version-get) " + print(hostReply) + ";;\n"
                       "--host-virtualization-package-version-get) " + print(packageReply) +
                       "; exit " + std::to_string(packageStatus) + ";;\n"
                       "*) exit 9;;\n"
                       "esac\n");
}

// The query tool's reply about the host's version.
inline std::string VquelmHostReply(const std::string &build, const std::string &smallFix)
{
    return "{\"buildnumber\": " + build + ", \"smallfixnumber\": " + smallFix + "}";
}

// The query tool's reply about the host's virtualization package.
inline std::string VquelmPackageReply(const std::string &version)
{
    return "{\"version\": \"" + version + "\"}";
}

} // namespace qirotest

#endif
