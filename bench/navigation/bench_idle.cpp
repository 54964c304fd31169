// What the host costs while its preview sits still: the CPU time of the whole
// process (every thread, from /proc) over 10 s with nothing moving and no key
// down, against the same while Control is held and the view zooms, which
// draws a frame on every idle tick as a moving view does.
//
// The host runs as a child on the built-in test panorama, with
// ORBISPHERICON_TRACE set so that its first frame can be seen on standard
// error; it is driven with xdotool and ended with Space.
//
// usage: bench_idle [RUNS] [--host PATH] [--seconds S]
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_machine.h"

static std::string Run(const std::string& cmd) {
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, f)) out += buf;
        pclose(f);
    }
    return out;
}

// User plus system time of the whole process, in seconds.
static double ProcessCPUSeconds(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    // Fields after the command name, which may hold blanks: state is field 3,
    // utime and stime fields 14 and 15.
    const char* p = strrchr(buf, ')');
    if (!p) return -1;
    unsigned long long utime = 0, stime = 0;
    if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return -1;
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

// Share of one core the process used over the next `seconds`, in per cent.
static double CPUPercent(pid_t pid, double seconds) {
    double c0 = ProcessCPUSeconds(pid), t0 = Seconds();
    usleep((useconds_t)(seconds * 1e6));
    double c1 = ProcessCPUSeconds(pid), t1 = Seconds();
    return c0 < 0 || c1 < 0 ? -1 : 100.0 * (c1 - c0) / (t1 - t0);
}

struct Child {
    pid_t pid = -1;
    int err = -1;  // the child's standard error
};

static Child StartHost(const std::string& host, const std::string& home) {
    int fds[2];
    Child c;
    if (pipe(fds) != 0) return c;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(fds[1], 2);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(fds[0]);
        setenv("ORBISPHERICON_TRACE", "1", 1);
        setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        setenv("HOME", home.c_str(), 1);
        execl(host.c_str(), host.c_str(), "--no-update-check", (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    c.err = fds[0];
    return c;
}

// Reads the child's standard error up to its first frame; false if it ends first.
static bool WaitForFirstFrame(int fd) {
    std::string seen;
    char buf[512];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, (size_t)n);
        if (seen.find("orbi-trace first-frame") != std::string::npos) return true;
        if (seen.size() > 65536) seen.erase(0, seen.size() - 256);
    }
}

static void EndHost(Child& c, const std::string& wid) {
    if (!wid.empty()) Run("xdotool windowfocus --sync " + wid + " key space 2>/dev/null");
    for (int i = 0; i < 100; i++) {
        if (waitpid(c.pid, nullptr, WNOHANG) == c.pid) {
            c.pid = -1;
            break;
        }
        usleep(50000);
    }
    if (c.pid > 0) {
        kill(c.pid, SIGKILL);
        waitpid(c.pid, nullptr, 0);
    }
    close(c.err);
}

int main(int argc, char** argv) {
    int runs = 3;
    double seconds = 10.0;
    std::string host = ORBI_HOST_PATH;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--host") && i + 1 < argc)
            host = argv[++i];
        else if (!strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = atof(argv[++i]);
        else
            runs = atoi(argv[i]);
    }
    if (!getenv("DISPLAY") || system("xdotool version >/dev/null 2>&1") != 0) {
        puts("bench_idle: needs an X display and xdotool");
        return 0;
    }
    char home[] = "/tmp/orbi-bench-idle-XXXXXX";
    if (!mkdtemp(home)) return 1;
    signal(SIGPIPE, SIG_IGN);

    BenchPrintMachine();
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
    printf("cores available: %ld\n", cpus);
    printf("%-4s %-40s %-40s\n", "run", "at rest, % of one core", "zooming (Control held), % of one core");
    std::vector<double> idle, zoom;
    for (int r = 0; r < runs; r++) {
        Child c = StartHost(host, home);
        if (c.pid < 0 || !WaitForFirstFrame(c.err)) {
            fprintf(stderr, "bench_idle: the host showed no frame\n");
            return 1;
        }
        // Keep the pipe drained so the child never blocks on its log.
        fcntl(c.err, F_SETFL, O_NONBLOCK);
        std::string wid = Run("xdotool search --sync --onlyvisible --name '^Orbisphericon' | head -1");
        wid.erase(wid.find_last_not_of(" \n") + 1);
        sleep(1);  // the start's worker threads wind down
        char drain[4096];
        while (read(c.err, drain, sizeof drain) > 0) {
        }
        double still = CPUPercent(c.pid, seconds);
        Run("xdotool windowfocus --sync " + wid + " keydown ctrl");
        double moving = CPUPercent(c.pid, 2.0);
        Run("xdotool keyup ctrl");
        while (read(c.err, drain, sizeof drain) > 0) {
        }
        printf("%-4d %-40.2f %-40.1f\n", r + 1, still, moving);
        idle.push_back(still);
        zoom.push_back(moving);
        EndHost(c, wid);
    }
    std::sort(idle.begin(), idle.end());
    std::sort(zoom.begin(), zoom.end());
    printf("median over %.0f s at rest: %.2f %% of one core; zooming: %.1f %%\n", seconds, idle[idle.size() / 2],
           zoom[zoom.size() / 2]);
    Run(std::string("rm -rf ") + home);
    return 0;
}
