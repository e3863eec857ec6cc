// exit_with CODE: exits with CODE.
#include <stdlib.h>

int main(int argc, char **argv)
{
    return argc == 2 ? atoi(argv[1]) : 100;
}
