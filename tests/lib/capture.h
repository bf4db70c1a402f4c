/* Captures what a piece of code writes to standard output, at the
 * descriptor level, so stdio and direct writes are both seen. */
#ifndef BRENVO_TEST_CAPTURE_H
#define BRENVO_TEST_CAPTURE_H

#include <functional>
#include <string>

/* Runs body with descriptor fd (standard output or standard error)
 * redirected to a temporary file and returns every byte written to it,
 * after flushing stdio. */
std::string capture_descriptor(int fd, const std::function<void()> &body);

/* The same for standard output. */
std::string capture_stdout(const std::function<void()> &body);

/* The bytes of a file of the source tree's test data, or "" when it is
 * missing (the comparison then fails and names the file). */
std::string read_file(const std::string &path);

#endif
