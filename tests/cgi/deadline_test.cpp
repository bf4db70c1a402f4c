/* The request deadline of a program that talks to the video service, and
 * the step its log lines name: each case runs serve_service_request() in a
 * child process, with the real request library, and reads what the child
 * writes. */
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture.h"
#include "request.h"
#include "response.h"

namespace {

constexpr char program[] = "getstatus.cgi";

struct Output {
    std::string out;
    std::string err;
    int status = -1; /* the child's exit status, -1 when it did not exit */
};

/* Reads both pipes to their end, for at most 15 s in all. */
void drain(int out, int err, Output *output)
{
    struct pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string *texts[2] = {&output->out, &output->err};
    int open = 2;
    for (int rounds = 0; open > 0 && rounds < 150; rounds++) {
        if (poll(fds, 2, 100) < 0)
            return;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<size_t>(n));
            } else {
                fds[i].fd = -1;
                open--;
            }
        }
    }
}

/* Runs serve_service_request() for a GET of channel 1, with the deadline
 * variable as given, in a child; the child is killed after 15 s. */
Output serve_in_child(const char *deadline, RequestAnswer answer)
{
    int out[2];
    int err[2];
    Output output;
    if (pipe(out) != 0 || pipe(err) != 0)
        return output;
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(err[0]);
        std::string variable = std::string("BRENVO_DEADLINE=") + deadline;
        char *envp[] = {const_cast<char *>("REQUEST_METHOD=GET"),
                        const_cast<char *>("QUERY_STRING=channel=1"), variable.data(), nullptr};
        char *argv[] = {const_cast<char *>(program), nullptr};
        _exit(serve_service_request(1, argv, envp, SERVICE_READS, answer) & 0xff);
    }
    close(out[1]);
    close(err[1]);
    drain(out[0], err[0], &output);
    close(out[0]);
    close(err[0]);
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

[[noreturn]] void hang()
{
    for (;;)
        pause();
}

std::string line(const char *what)
{
    return std::string(program) + ": " + what + "\n";
}

struct StepCase {
    const char *name;
    RequestAnswer answer;
    const char *log; /* the line after "PROGRAM: " */
};

void PrintTo(const StepCase &c, std::ostream *out)
{
    *out << c.name;
}

const std::vector<StepCase> step_cases = {
    /* The handler formats the step's channel itself. */
    {"step_with_channel",
     [](char **) -> int {
         request_step("reading channel", 1234567);
         hang();
     },
     "error 10: deadline of 1 s passed while reading channel 1234567"},
    {"step_without_channel",
     [](char **) -> int {
         request_step("reading the channel count", 0);
         hang();
     },
     "error 10: deadline of 1 s passed while reading the channel count"},
    /* The step named last is the one reported, channel and all. */
    {"last_step_counts",
     [](char **) -> int {
         request_step("reading channel", 3);
         request_step("writing strength to every channel", 0);
         request_step("reading channel", 4);
         hang();
     },
     "error 10: deadline of 1 s passed while reading channel 4"},
    {"answering_until_a_step_is_named", [](char **) -> int { hang(); },
     "error 10: deadline of 1 s passed while answering"},
};

class Deadline : public testing::TestWithParam<StepCase> {};

/* The whole error-10 document, byte for byte as print_general_error()
 * writes it (held against the expected files by ErrorTable), after the log
 * line; exit status 0. */
TEST_P(Deadline, DocumentAndStep)
{
    const StepCase &c = GetParam();
    Output output = serve_in_child("1", c.answer);
    EXPECT_EQ(output.status, 0);
    EXPECT_EQ(output.err, line(c.log));
    EXPECT_EQ(output.out, capture_stdout([] { print_general_error(BRENVO_ERROR_INTERNAL); }));
}

INSTANTIATE_TEST_SUITE_P(Steps, Deadline, testing::ValuesIn(step_cases),
                         [](const testing::TestParamInfo<StepCase> &info) {
                             return std::string(info.param.name);
                         });

/* An error 10 the answer returns before the deadline names the step it
 * failed in, through the same record. */
TEST(ServiceFailure, NamesTheStep)
{
    Output output = serve_in_child("60", [](char **) -> int {
        request_step("writing gopmode to channel", 2);
        return BRENVO_ERROR_INTERNAL;
    });
    EXPECT_EQ(output.status, 0);
    EXPECT_EQ(output.err,
              line("error 10: the video service failed while writing gopmode to channel 2"));
    EXPECT_EQ(output.out, capture_stdout([] { print_general_error(BRENVO_ERROR_INTERNAL); }));
}

} // namespace
