// print_fds OUT: writes "FD TARGET" for each descriptor open at its start
// to OUT ("-": standard output).
#include "helper_output.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 100;
    std::string report;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == NULL)
        return 101;
    struct dirent *de;
    while ((de = readdir(dir)) != NULL) {
        if (de->d_name[0] == '.' || atoi(de->d_name) == dirfd(dir))
            continue;
        char target[4096] = "";
        std::string link = std::string("/proc/self/fd/") + de->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        target[n > 0 ? n : 0] = '\0';
        report += std::string(de->d_name) + " " + target + "\n";
    }
    closedir(dir);
    FILE *out = OpenReport(argv[1]);
    if (out == NULL)
        return 102;
    fputs(report.c_str(), out);
    fclose(out);
    return 0;
}
