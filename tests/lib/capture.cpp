/*
 * Points a descriptor at a temporary file while a callback runs, then restores it and reads the
 * file back from the start.
 */
#include "capture.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <glib.h>

std::string capture_descriptor(int fd, const std::function<void()> &body)
{
    // Text buffered earlier would otherwise end up in the sink.
    fflush(stdout);
    fflush(stderr);
    FILE *sink = tmpfile();
    if (sink == nullptr)
        abort();
    int saved = dup(fd);
    dup2(fileno(sink), fd);
    body();
    // Must precede the restoring dup2, or buffered output would go to the original descriptor.
    fflush(stdout);
    fflush(stderr);
    dup2(saved, fd);
    close(saved);

    std::string bytes;
    rewind(sink);
    char chunk[4096];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, sink)) > 0)
        bytes.append(chunk, n);
    fclose(sink);
    return bytes;
}

std::string capture_stdout(const std::function<void()> &body)
{
    return capture_descriptor(STDOUT_FILENO, body);
}

std::string read_file(const std::string &path)
{
    g_autofree char *contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr))
        return "";
    return std::string(contents, length);
}
