/*
 * Runs a D-Bus daemon on a socket in a fresh temporary directory and, on request, a simulated
 * video service attached to it. The constructor starts the daemon, reads the address it prints and
 * puts that in the environment, so it has to run before the process first connects to either bus.
 * start_service() hands the simulator the same address and a record file, which calls() reads
 * back. Each child is kept as a pid and a pipe end, reset to 0 and -1 once it is reaped.
 */
#include "private_bus.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdlib.h>
#include <string.h>

#include <gio/gio.h>
#include <glib/gstdio.h>

/* Set by the build: the simulator's path, and the emulator that runs the
 * build's programs (qemu-arm in the cross build, empty otherwise; a CMake
 * list, so ';'-separated). */
#ifndef BRENVO_VIDEO_SERVICE_SIM
#error "BRENVO_VIDEO_SERVICE_SIM must name the simulator"
#endif
#ifndef BRENVO_TEST_EMULATOR
#define BRENVO_TEST_EMULATOR ""
#endif

namespace {

/* Long enough for a start under qemu-arm on a busy machine, short enough
 * that a hung start fails the test rather than the suite's timeout. */
constexpr int START_TIMEOUT_MS = 30000;
constexpr int STOP_TIMEOUT_MS = 5000;

/* A line from fd, without its newline; "" on end of file or timeout. */
std::string read_line(int fd, int timeout_ms)
{
    std::string line;
    gint64 deadline = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
    for (;;) {
        // Recomputed for each byte, so the timeout bounds the whole line rather than each wait. A
        // remainder under 1 ms truncates to 0 and counts as expired.
        int left = static_cast<int>((deadline - g_get_monotonic_time()) / 1000);
        struct pollfd ready = {fd, POLLIN, 0};
        if (left <= 0 || poll(&ready, 1, left) <= 0)
            return "";
        char c = 0;
        // Reading single bytes leaves whatever follows the newline in the pipe. A partial line cut
        // off by end of file is dropped.
        if (read(fd, &c, 1) != 1)
            return "";
        if (c == '\n')
            return line;
        line += c;
    }
}

/* Children die with the test process, even when it crashes. */
void child_setup(gpointer)
{
    // Runs in the child between fork and exec; the setting survives the exec of an ordinary
    // program.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

/* Starts argv with its stdout on a pipe (stderr as given); 0 on failure. */
GPid spawn(const std::vector<std::string> &args, bool quiet, int *out)
{
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    // Without DO_NOT_REAP_CHILD GLib forks through an intermediate process, so the program would
    // not be a direct child and waitpid() could not collect it.
    int flags = G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD;
    if (quiet)
        flags |= G_SPAWN_STDERR_TO_DEV_NULL;
    GPid pid = 0;
    g_autoptr(GError) error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, static_cast<GSpawnFlags>(flags),
                                  child_setup, nullptr, &pid, nullptr, out, nullptr, &error)) {
        g_printerr("cannot start %s: %s\n", args[0].c_str(), error->message);
        return 0;
    }
    return pid;
}

/* SIGTERM, then SIGKILL if it has not ended in time; reaps it. */
void terminate(GPid *pid, int *out)
{
    if (*pid == 0)
        return;
    kill(*pid, SIGTERM);
    gint64 deadline = g_get_monotonic_time() + gint64{STOP_TIMEOUT_MS} * 1000;
    // waitpid() gives 0 only while the child still runs, so being reaped and an error both end the
    // loop.
    while (waitpid(*pid, nullptr, WNOHANG) == 0) {
        if (g_get_monotonic_time() > deadline) {
            kill(*pid, SIGKILL);
            waitpid(*pid, nullptr, 0);
            break;
        }
        g_usleep(10000);
    }
    g_spawn_close_pid(*pid);
    *pid = 0;
    close(*out);
    *out = -1;
}

std::vector<std::string> emulator_prefix()
{
    std::vector<std::string> prefix;
    g_auto(GStrv) parts = g_strsplit(BRENVO_TEST_EMULATOR, ";", -1);
    for (char **part = parts; *part; part++)
        if (**part)
            prefix.emplace_back(*part);
    return prefix;
}

} // namespace

PrivateBus::PrivateBus()
{
    g_autofree char *dir = g_dir_make_tmp("brenvo-bus-XXXXXX", nullptr);
    if (dir == nullptr)
        return;
    dir_ = dir;
    record_ = dir_ + "/calls";
    std::string listen = "--address=unix:dir=" + dir_;
    bus_pid_ =
        spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address", listen},
              true, &bus_out_);
    if (bus_pid_ == 0)
        return;
    address_ = read_line(bus_out_, START_TIMEOUT_MS);
    if (address_.empty()) {
        terminate(&bus_pid_, &bus_out_);
        return;
    }
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), TRUE);
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
}

PrivateBus::~PrivateBus()
{
    stop_service();
    stop_bus();
    if (!record_.empty())
        g_unlink(record_.c_str());
    // rmdir needs an empty directory, hence the record file is deleted first.
    if (!dir_.empty())
        g_rmdir(dir_.c_str());
}

bool PrivateBus::start_service(const std::vector<std::string> &options)
{
    if (!ok() || service_pid_ != 0)
        return false;
    std::vector<std::string> args = emulator_prefix();
    args.insert(args.end(), {BRENVO_VIDEO_SERVICE_SIM, "--address", address_, "--record", record_});
    args.insert(args.end(), options.begin(), options.end());
    service_pid_ = spawn(args, false, &service_out_);
    if (service_pid_ == 0)
        return false;
    // Any other line, end of file or a timeout counts as a failed start. terminate() then clears
    // the pid, so a later call may try again.
    if (read_line(service_out_, START_TIMEOUT_MS) == "ready")
        return true;
    terminate(&service_pid_, &service_out_);
    return false;
}

void PrivateBus::stop_service()
{
    terminate(&service_pid_, &service_out_);
}

// Returns the exit status, or 128 plus the signal number if a signal ended the service: SIGTERM
// (15) gives 143. With no service running the result is -1; on a timeout it is also -1, after the
// service has been stopped.
int PrivateBus::wait_service(int timeout_ms)
{
    gint64 deadline = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
    int status = 0;
    while (service_pid_ != 0 && g_get_monotonic_time() < deadline) {
        if (waitpid(service_pid_, &status, WNOHANG) == service_pid_) {
            g_spawn_close_pid(service_pid_);
            service_pid_ = 0;
            close(service_out_);
            service_out_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        g_usleep(10000);
    }
    stop_service();
    return -1;
}

void PrivateBus::stop_bus()
{
    terminate(&bus_pid_, &bus_out_);
}

std::vector<std::string> PrivateBus::calls() const
{
    std::vector<std::string> lines;
    g_autofree char *text = nullptr;
    if (!g_file_get_contents(record_.c_str(), &text, nullptr, nullptr))
        return lines;
    g_auto(GStrv) split = g_strsplit(text, "\n", -1);
    for (char **line = split; *line; line++)
        if (**line)
            lines.emplace_back(*line);
    return lines;
}

// Opens a connection of its own and reads the number the daemon put in its unique name: ":1.7"
// yields 7. The daemon numbers connections upwards from 0 without reuse, so the result counts
// earlier connections, closed ones and previous probes included. Each call therefore raises the
// next result by one.
int PrivateBus::connections() const
{
    g_autoptr(GDBusConnection) probe = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (probe == nullptr)
        return -1;
    const char *name = g_dbus_connection_get_unique_name(probe);
    const char *dot = name != nullptr ? strrchr(name, '.') : nullptr;
    int count = dot != nullptr ? atoi(dot + 1) : -1;
    g_dbus_connection_close_sync(probe, nullptr, nullptr);
    return count;
}
