/*
 * Points file descriptor 1 at a temporary file while a callback runs and returns the bytes written
 * there; also reads whole files, giving an empty string on failure.
 */
#include "capture.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <glib.h>

std::string capture_stdout(const std::function<void()> &body)
{
    fflush(stdout);
    FILE *sink = tmpfile();
    if (sink == nullptr)
        abort();
    int saved = dup(STDOUT_FILENO);
    dup2(fileno(sink), STDOUT_FILENO);
    body();
    // Must run before descriptor 1 is restored, or text still buffered would miss the file.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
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

std::string read_file(const std::string &path)
{
    g_autofree char *contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr))
        return "";
    return std::string(contents, length);
}
