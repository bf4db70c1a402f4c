/* The request deadline of every program, and the step the log lines of a
 * program that talks to the video service name: each case runs
 * serve_request() or serve_service_request() in a child process, with the
 * real request library, and reads what the child writes. */
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture.h"
#include "deadline.h"
#include "request.h"
#include "response.h"

namespace {

constexpr char program[] = "getstatus.cgi";

struct Output {
    std::string out;
    std::string err;
    int status = -1;    /* the child's exit status, -1 when it did not exit */
    double seconds = 0; /* from the child's start to the end of its output */
};

double now()
{
    struct timespec t = {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

/* Reads both pipes to their end (err may be -1: one pipe for both), for at
 * most 15 s in all. */
void drain(int out, int err, Output *output)
{
    struct pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string *texts[2] = {&output->out, &output->err};
    int open = err >= 0 ? 2 : 1;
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

/* How a case's child is started. */
struct Child {
    const char *deadline = "1"; /* BRENVO_DEADLINE's text */
    bool service = true;        /* serve_service_request() or serve_request() */
    const char *method = "GET"; /* a POST announces a body of 10 bytes */
    bool one_pipe = false;      /* standard error into standard output's pipe */
};

/* Runs the request steps for a GET of channel 1 (or a POST whose body never
 * comes: standard input stays open and empty) in a child; the child is
 * killed after 15 s. */
Output serve_in_child(const Child &how, RequestAnswer answer)
{
    int out[2];
    int err[2];
    int in[2];
    Output output;
    if (pipe(out) != 0 || pipe(err) != 0 || pipe(in) != 0)
        return output;
    fflush(stdout);
    fflush(stderr);
    double start = now();
    pid_t child = fork();
    if (child == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(how.one_pipe ? out[1] : err[1], STDERR_FILENO);
        close(out[0]);
        close(err[0]);
        close(in[1]);
        std::string variable = std::string("BRENVO_DEADLINE=") + how.deadline;
        std::string method = std::string("REQUEST_METHOD=") + how.method;
        char *envp[] = {method.data(),
                        const_cast<char *>("QUERY_STRING=channel=1"),
                        const_cast<char *>("CONTENT_TYPE=application/x-www-form-urlencoded"),
                        const_cast<char *>("CONTENT_LENGTH=10"),
                        variable.data(),
                        nullptr};
        char *argv[] = {const_cast<char *>(program), nullptr};
        int status = how.service ? serve_service_request(1, argv, envp, SERVICE_READS, answer)
                                 : serve_request(1, argv, envp, answer);
        _exit(status & 0xff);
    }
    close(out[1]);
    close(err[1]);
    close(in[0]);
    if (how.one_pipe) {
        close(err[0]);
        err[0] = -1;
    }
    drain(out[0], err[0], &output);
    output.seconds = now() - start;
    close(out[0]);
    if (err[0] >= 0)
        close(err[0]);
    close(in[1]);
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

Output serve_in_child(const char *deadline, RequestAnswer answer)
{
    Child how;
    how.deadline = deadline;
    return serve_in_child(how, answer);
}

/* An answer that sleeps ms milliseconds, then succeeds. */
void nap(int ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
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
    /* Each step fits the deadline, their sum does not: the deadline is
     * counted once from the start, never again at a step. */
    {"steps_that_each_fit",
     [](char **) -> int {
         for (int channel = 1; channel <= 4; channel++) {
             request_step("reading channel", channel);
             nap(700);
         }
         return 0;
     },
     "error 10: deadline of 1 s passed while reading channel 2"},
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

/* In one pipe, as a web server that gives the program one descriptor for
 * both would read them: the log line comes whole and first, then the
 * document. */
TEST(Deadline, LogLineBeforeDocument)
{
    Child how;
    how.one_pipe = true;
    Output output = serve_in_child(how, [](char **) -> int {
        request_step("reading channel", 3);
        hang();
    });
    EXPECT_EQ(output.status, 0);
    EXPECT_EQ(output.out, line("error 10: deadline of 1 s passed while reading channel 3") +
                              capture_stdout([] { print_general_error(BRENVO_ERROR_INTERNAL); }));
}

/* A request whose body has not come by the deadline cannot be read, for
 * every program: nothing on standard output, exit status 255, one line. */
struct ReadingCase {
    const char *name;
    bool service;
};

void PrintTo(const ReadingCase &c, std::ostream *out)
{
    *out << c.name;
}

class Reading : public testing::TestWithParam<ReadingCase> {};

TEST_P(Reading, BodyNotComeByTheDeadline)
{
    Child how;
    how.service = GetParam().service;
    how.method = "POST";
    Output output = serve_in_child(how, [](char **) -> int {
        ADD_FAILURE() << "answered a request that was never read";
        return 0;
    });
    EXPECT_EQ(output.status, 255);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, line("deadline of 1 s passed while reading the request"));
    /* The deadline, with a margin for starting the child on a busy machine. */
    EXPECT_GE(output.seconds, 0.9);
    EXPECT_LT(output.seconds, 3.0);
}

INSTANTIATE_TEST_SUITE_P(Programs, Reading,
                         testing::Values(ReadingCase{"service", true}, ReadingCase{"list", false}),
                         [](const testing::TestParamInfo<ReadingCase> &info) {
                             return std::string(info.param.name);
                         });

/* A program without the video service is not bounded once its request is
 * read: its answer, however long it takes, is whole. */
TEST(Deadline, EndsOnceAListsRequestIsRead)
{
    Child how;
    how.service = false;
    Output output = serve_in_child(how, [](char **) -> int {
        nap(1500);
        print_general_success();
        return 0;
    });
    EXPECT_EQ(output.status, 0);
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(output.out, capture_stdout(print_general_success));
}

/* The deadline's text: whole seconds from 1 to 3600 in plain digits stand;
 * every other text gives the default, never no deadline at all. What the
 * alarm holds right after arming is what the program gets. */
struct TextCase {
    const char *name;
    const char *text; /* nullptr: unset */
    unsigned seconds;
};

void PrintTo(const TextCase &c, std::ostream *out)
{
    *out << c.name;
}

const std::vector<TextCase> text_cases = {
    {"unset", nullptr, 5},
    {"empty", "", 5},
    {"zero", "0", 5},
    {"zeros", "00", 5},
    {"leading_zero", "05", 5},
    {"negative", "-1", 5},
    {"plus_sign", "+5", 5},
    {"leading_space", " 5", 5},
    {"trailing_space", "5 ", 5},
    {"unit", "5s", 5},
    {"fraction", "2.5", 5},
    {"hexadecimal", "0x10", 5},
    {"one_above_limit", "3601", 5},
    {"far_above_limit", "99999999999999999999", 5},
    {"wraps_32_bits_to_one", "4294967297", 5},
    {"one", "1", 1},
    {"two", "2", 2},
    {"limit", "3600", 3600},
};

class DeadlineText : public testing::TestWithParam<TextCase> {};

TEST_P(DeadlineText, Armed)
{
    const TextCase &c = GetParam();
    std::string variable = std::string("BRENVO_DEADLINE=") + (c.text != nullptr ? c.text : "");
    char *set[] = {variable.data(), nullptr};
    char *unset[] = {const_cast<char *>("BRENVO_DEADLINES=1"), nullptr};
    EXPECT_EQ(deadline_seconds(c.text), c.seconds);
    ASSERT_TRUE(arm_deadline(request_deadline_seconds(c.text != nullptr ? set : unset), nullptr));
    EXPECT_EQ(alarm(0), c.seconds);
}

INSTANTIATE_TEST_SUITE_P(Texts, DeadlineText, testing::ValuesIn(text_cases),
                         [](const testing::TestParamInfo<TextCase> &info) {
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
