// The built host program run as a user runs it, watched from outside: its
// output, its exit, and its preview windows on the X display, found by the
// host's process id so that several hosts can run side by side.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct HostProcess {
    pid_t pid = -1;
    std::string log;  // both output streams
    int status = -1;  // waitpid's, once it has ended
};

// Starts the host with args (after --no-update-check), XDG_CONFIG_HOME at
// configHome, its output into logPath. False when it cannot be started.
bool StartHost(const std::string& host, const std::vector<std::string>& args, const std::string& configHome,
               const std::string& logPath, HostProcess* process);

// How each preview is ended.
enum class EndBy {
    kCloseBox,  // the window manager's close request, sent to the window alone
    kSpaceBar,  // xdotool: focus on the window, then Space (not alongside other tests)
};

// Ends each preview the host opens, once its modal loop runs, until the host
// exits; fills in the log and the exit status. For each preview, the number of
// X windows the host's connection owned just before it was ended. False when
// the host did not end in time (it is then killed).
bool EndEachPreview(HostProcess* process, const std::string& logPath, EndBy how, std::vector<int>* xWindowsAtEach);

// Occurrences of text in s.
size_t CountOf(const std::string& s, const std::string& text);
