// sleep_for PIDFILE SECONDS: writes its process id to PIDFILE ("-":
// standard output), then sleeps SECONDS. A long-running program whose
// caller can find it and end it.
#include "helper_output.h"

#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 100;
    FILE *out = OpenReport(argv[1]);
    if (out == NULL)
        return 100;
    fprintf(out, "%d\n", (int)getpid());
    fclose(out);
    sleep((unsigned int)atoi(argv[2]));
    return 0;
}
