// print_args [OUT [ARG...]]: writes its whole argument array, one element
// a line, to OUT ("-": standard output). Exits with the argument count, so
// that a caller sees how many it got even without a report.
#include "helper_output.h"

int main(int argc, char **argv)
{
    if (argc >= 2) {
        FILE *out = OpenReport(argv[1]);
        if (out == NULL)
            return 100;
        for (int i = 0; i < argc; i++)
            fprintf(out, "%s\n", argv[i]);
        fclose(out);
    }
    return argc;
}
