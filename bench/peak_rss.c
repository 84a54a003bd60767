/* peak_rss FD PROGRAM [ARG...]: runs PROGRAM and writes its peak resident set (ru_maxrss, KiB)
 * as a decimal line to descriptor FD; exits as PROGRAM did (128 + N after signal N).  SIGTERM
 * and SIGINT are passed on to PROGRAM, which is waited for all the same.
 *
 * The driver cannot take the figure from its own wait4(): Linux folds the resident peak of the
 * address space a process leaves at execve() into its own, and a child forked (or vforked) by
 * the driver leaves the driver's, tens of MiB of Python.  Forked from this small program
 * instead, PROGRAM's figure carries at most this program's own few hundred KiB. */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static pid_t child;

static void pass_on(int sig) {
    kill(child, sig);
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: peak_rss FD PROGRAM [ARG...]\n");
        return 2;
    }
    const int report_fd = atoi(argv[1]);
    sigset_t held, old;
    sigemptyset(&held);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGINT);
    sigprocmask(SIG_BLOCK, &held, &old); /* until `child` is known */
    const pid_t pid = fork();
    if (pid < 0) {
        perror("peak_rss: fork");
        return 2;
    }
    if (pid == 0) {
        sigprocmask(SIG_SETMASK, &old, NULL);
        close(report_fd);
        execv(argv[2], argv + 2);
        perror("peak_rss: exec");
        _exit(127);
    }
    child = pid;
    struct sigaction sa = {0};
    sa.sa_handler = pass_on;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    sigprocmask(SIG_SETMASK, &old, NULL);
    int status = 0;
    struct rusage usage;
    pid_t waited;
    do waited = wait4(pid, &status, 0, &usage);
    while (waited < 0 && errno == EINTR);
    if (waited != pid) {
        perror("peak_rss: wait4");
        return 2;
    }
    dprintf(report_fd, "%ld\n", usage.ru_maxrss);
    close(report_fd);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
