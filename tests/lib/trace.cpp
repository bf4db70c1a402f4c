#include "trace.h"

#include "capture.h"

#include <stdio.h>
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

#include <regex>

#include <glib.h>

#ifndef BRENVO_VIDEO_SERVICE_SOURCE
#error "BRENVO_VIDEO_SERVICE_SOURCE must name the client's source file"
#endif

namespace {

constexpr char IDENT[] = "brenvo-test";

/* Warnings and criticals are kept; GLib's debug chatter is not. */
void catch_message(const char *domain, GLogLevelFlags level, const char *message, gpointer data)
{
    if (!(level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)))
        return;
    auto *warnings = static_cast<std::vector<std::string> *>(data);
    warnings->push_back(std::string(domain ? domain : "") + ": " + message);
}

/* "brenvo-test: Error: FILE[42]f(): m" -> "Error: FILE[N]f(): m"; lines of
 * anyone else are kept as they are, so that they show in a failure. */
std::string normalised(const std::string &line)
{
    static const std::regex echo(std::string("^") + IDENT + ": (Error: [^[]*)\\[[0-9]+\\](.*)$");
    std::smatch match;
    if (std::regex_match(line, match, echo))
        return match[1].str() + "[N]" + match[2].str();
    return line;
}

} // namespace

Trace trace(const std::function<void()> &body)
{
    /* LOG_PERROR: glibc echoes every line on stderr, no root needed. */
    openlog(IDENT, LOG_PERROR, LOG_USER);
    Trace result;
    std::string echoed = capture_descriptor(STDERR_FILENO, [&] {
        GLogLevelFlags fatal =
            g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK));
        GLogFunc previous = g_log_set_default_handler(catch_message, &result.warnings);
        body();
        g_log_set_default_handler(previous, nullptr);
        g_log_set_always_fatal(fatal);
    });
    g_auto(GStrv) lines = g_strsplit(echoed.c_str(), "\n", -1);
    for (char **line = lines; *line; line++)
        if (**line)
            result.log.push_back(normalised(*line));
    return result;
}

std::string log_line(const std::string &function, const std::string &message)
{
    return "Error: " BRENVO_VIDEO_SERVICE_SOURCE "[N]" + function + "(): " + message;
}
