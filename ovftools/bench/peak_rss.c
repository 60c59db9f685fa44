/* peak_rss PROGRAM ARGS...: runs the program with its output discarded and
 * prints its peak resident memory in KiB (-1 if it failed). A separate small
 * process, because Linux carries the peak of the process that calls exec
 * over to the new program: spawned straight from the benchmark, every
 * program would report the benchmark's own peak. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
    pid_t pid;
    int status = 0;
    struct rusage usage;
    if (argc < 2) {
        return 2;
    }
    pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        printf("-1\n");
        return 1;
    }
    printf("%ld\n", usage.ru_maxrss);
    return 0;
}
