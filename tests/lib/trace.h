/* What a call of the client leaves behind besides its result: the lines it
 * logged to the system log and the GLib warnings it raised. */
#ifndef BRENVO_TEST_TRACE_H
#define BRENVO_TEST_TRACE_H

#include <functional>
#include <string>
#include <vector>

struct Trace {
    /* System-log lines, as the system logger's stderr echo shows them,
     * with the source line number replaced by N:
     * "Error: src/video_service/video_service.cpp[N]get_proxy(): ..." */
    std::vector<std::string> log;
    /* GLib criticals and warnings, "domain: message" (domain "" for none). */
    std::vector<std::string> warnings;
};

/* Runs body and collects its trace. GLib warnings are caught rather than
 * fatal while body runs. */
Trace trace(const std::function<void()> &body);

/* The log line the client writes from function about message. */
std::string log_line(const std::string &function, const std::string &message);

#endif
