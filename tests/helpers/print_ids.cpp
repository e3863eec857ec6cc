// print_ids OUT: writes its real, effective and saved user and group ids
// and its supplementary groups (ascending) to OUT ("-": standard output):
//   uid R E S
//   gid R E S
//   groups G...
#include "helper_output.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 100;
    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    if (getresuid(&ru, &eu, &su) != 0 || getresgid(&rg, &eg, &sg) != 0)
        return 101;
    std::vector<gid_t> groups(getgroups(0, NULL));
    groups.resize(getgroups((int)groups.size(), groups.data()));
    std::sort(groups.begin(), groups.end());
    FILE *out = OpenReport(argv[1]);
    if (out == NULL)
        return 102;
    fprintf(out, "uid %u %u %u\ngid %u %u %u\ngroups", ru, eu, su, rg, eg, sg);
    for (gid_t g : groups)
        fprintf(out, " %u", g);
    fprintf(out, "\n");
    fclose(out);
    return 0;
}
