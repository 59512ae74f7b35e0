// Starts a program and prints the milliseconds from just before its exec to
// the X server's MapNotify of its first top-level window (not an
// override-redirect one: menus, tooltips), then ends it (SIGTERM, SIGKILL
// after a second) and waits for it. Used by scripts/bench-startup.sh.
//
//   mapwait TIMEOUT_MS PROGRAM [ARG...]
//
// Exits 0 with the figure on standard output, 1 when no window was mapped
// within TIMEOUT_MS (or the program ended first), 2 on bad usage or no
// display. The MapNotify comes as an event on the root window, which this
// client watches with SubstructureNotifyMask before the program starts: no
// polling.

#include <X11/Xlib.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void end_child(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, NULL, WNOHANG) == pid)
            return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: mapwait TIMEOUT_MS PROGRAM [ARG...]\n");
        return 2;
    }
    const double timeout = atof(argv[1]);
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "mapwait: cannot open the display\n");
        return 2;
    }
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const double start = now_ms();
    const pid_t pid = fork();
    if (pid < 0) {
        perror("mapwait: fork");
        return 2;
    }
    if (pid == 0) {
        close(ConnectionNumber(display));
        execvp(argv[2], argv + 2);
        perror("mapwait: exec");
        _exit(127);
    }

    const int fd = ConnectionNumber(display);
    double mapped = -1;
    while (mapped < 0) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && event.xmap.event == root && !event.xmap.override_redirect) {
                mapped = now_ms();
                break;
            }
        }
        if (mapped >= 0)
            break;
        const double left = start + timeout - now_ms();
        if (left <= 0 || waitpid(pid, NULL, WNOHANG) == pid)
            break;
        pollfd p{fd, POLLIN, 0};
        const int wait = left < 50 ? (int)left + 1 : 50; // 50 ms only to notice the child ending
        if (poll(&p, 1, wait) < 0 && errno != EINTR)
            break;
    }
    end_child(pid);
    XCloseDisplay(display);
    if (mapped < 0) {
        fprintf(stderr, "mapwait: %s mapped no window\n", argv[2]);
        return 1;
    }
    printf("%.2f\n", mapped - start);
    return 0;
}
