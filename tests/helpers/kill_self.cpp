// kill_self SIGNAL: sends itself SIGNAL (a number).
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 100;
    kill(getpid(), atoi(argv[1]));
    return 101;
}
