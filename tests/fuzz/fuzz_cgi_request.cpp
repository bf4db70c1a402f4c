/* Fuzz target: the CGI request library fed whole requests.
 *
 * Input, fields separated by NUL bytes (a missing field is absent):
 *   STDIN \0 REQUEST_METHOD \0 CONTENT_TYPE \0 CONTENT_LENGTH \0
 *   HTTP_TRANSFER_ENCODING \0 QUERY_STRING \0 BODY
 * STDIN "pipe" puts the body on a pipe, anything else on a memory file. The
 * body is everything after the sixth NUL and may hold NUL bytes. A field that
 * is the single byte \x01 leaves its variable unset. CONTENT_LENGTH may also
 * be one of these bytes, so that mutated bodies keep a matching length:
 *   \x02  the body's length
 *   \x03  the body's length less one (0 for an empty body)
 *   \x04  more than standard input holds (a body cut short)
 * Standard input holds the body followed by further bytes that are not the
 * request's; the library must leave them unread. When the body comes without
 * a length (HTTP_TRANSFER_ENCODING set, CONTENT_LENGTH unset or empty),
 * standard input holds the body alone and ends there, as a server that
 * de-chunked it gives it.
 *
 * Each request runs CGI_save_env, CGI_get_query, CGI_get_value,
 * CGI_xml_setup and CGI_cleanup in that order, and is checked against a
 * small model of the documented behaviour; any difference aborts.
 *
 * Then every request program answers the same request, with no video
 * service on the bus: a request the library cannot read gets no output and
 * status -1; any other gets status 0 and one well-formed document, the
 * CGI header first, never a success of status or settings (nothing can be
 * read or written), and an error code of the interface. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <syslog.h>

#include <glib.h>
#include <libxml/parser.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cgiparser.h"

/* The request programs' main functions, renamed for this target. */
int getschemaversions_main(int argc, char **argv, char **envp);
int liststrengths_main(int argc, char **argv, char **envp);
int listgopmodes_main(int argc, char **argv, char **envp);
int listfpsmodes_main(int argc, char **argv, char **envp);
int listprofiles_main(int argc, char **argv, char **envp);
int getstatus_main(int argc, char **argv, char **envp);
int setbrenvo_main(int argc, char **argv, char **envp);

/* The video-service client's failure lines stay off the machine's logger;
 * their form is checked. */
extern "C" void syslog(int priority, const char *format, ...)
{
    if (priority != LOG_ERR || strncmp(format, "Error: %s[%d]%s(): ", 19) != 0) {
        fprintf(stderr, "fuzz_cgi_request: log line of another form: %s\n", format);
        abort();
    }
}

/* A program ends the process itself only when its deadline passes (its
 * handler calls _exit(2)): a program that ran for its whole deadline on a
 * request without a video service hangs somewhere. Within a program run
 * that is a finding, which abort() hands to libFuzzer, which keeps the
 * input; elsewhere the process ends as asked. */
extern volatile sig_atomic_t program_running;
extern int fuzzer_error_output;
extern "C" void _exit(int status)
{
    if (program_running) {
        /* The report and the input's name go where the fuzzer's own do. */
        dup2(fuzzer_error_output, STDERR_FILENO);
        static const char line[] = "fuzz_cgi_request: a program's deadline ended it\n";
        (void)!write(STDERR_FILENO, line, sizeof line - 1);
        abort();
    }
    syscall(SYS_exit_group, status);
    __builtin_unreachable();
}

namespace {

constexpr char absent_field = '\x01';
constexpr char length_of_body = '\x02';
constexpr char length_short_of_body = '\x03';
constexpr char length_past_input = '\x04';

/* Bytes after the body on standard input: a pair, so that reading them
 * would also show up as a parameter. */
constexpr std::string_view after_body = "&unread=after+the+body";

constexpr std::string_view form_media_type = "application/x-www-form-urlencoded";

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "fuzz_cgi_request: %s\n", what);
    abort();
}

void check(bool condition, const char *what)
{
    if (!condition)
        fail(what);
}

struct Input {
    bool pipe = false;
    std::optional<std::string> method;
    std::optional<std::string> content_type;
    std::optional<std::string> content_length; /* raw field, tokens included */
    std::optional<std::string> transfer_encoding;
    std::optional<std::string> query_string;
    std::string body;
};

std::optional<std::string> field(std::string_view text)
{
    if (text.size() == 1 && text[0] == absent_field)
        return std::nullopt;
    return std::string(text);
}

Input split_input(const uint8_t *data, size_t size)
{
    std::string_view rest(reinterpret_cast<const char *>(data), size);
    std::vector<std::optional<std::string>> fields;
    while (fields.size() < 6) {
        size_t nul = rest.find('\0');
        if (nul == std::string_view::npos) {
            if (!rest.empty())
                fields.push_back(field(rest));
            rest = {};
            break;
        }
        fields.push_back(field(rest.substr(0, nul)));
        rest.remove_prefix(nul + 1);
    }
    fields.resize(6);
    Input input;
    input.pipe = fields[0] == std::optional<std::string>("pipe");
    input.method = std::move(fields[1]);
    input.content_type = std::move(fields[2]);
    input.content_length = std::move(fields[3]);
    input.transfer_encoding = std::move(fields[4]);
    input.query_string = std::move(fields[5]);
    input.body = std::string(rest);
    return input;
}

/* The CONTENT_LENGTH value put in the environment, tokens resolved. */
std::optional<std::string> content_length_value(const Input &input, size_t stdin_size)
{
    if (!input.content_length || input.content_length->size() != 1)
        return input.content_length;
    size_t body = input.body.size();
    switch ((*input.content_length)[0]) {
    case length_of_body:
        return std::to_string(body);
    case length_short_of_body:
        return std::to_string(body > 0 ? body - 1 : 0);
    case length_past_input:
        return std::to_string(stdin_size + 1);
    default:
        return input.content_length;
    }
}

/* ---- Model of the documented behaviour ---- */

/* A variable set to the empty string counts as unset. */
bool is_set(const std::optional<std::string> &value)
{
    return value && !value->empty();
}

/* The body is standard input to its end: the server names a transfer coding
 * and gives no length (the length tokens are never empty). */
bool body_to_end_of_input(const Input &input)
{
    return !is_set(input.content_length) && is_set(input.transfer_encoding);
}

struct Pair {
    std::string key;
    std::string value;
};

struct Expected {
    std::vector<int> results;  /* any of these may be returned */
    bool type_unknown = false; /* arbitrary CONTENT_TYPE: 3 is also allowed */
    size_t max_read = 0;       /* stdin bytes the library may consume */
    bool form_read = false;    /* the form data below is the request's */
    std::string form;
    std::vector<Pair> pairs;
};

int hex_value(char c)
{
    return g_ascii_xdigit_value(c);
}

/* What decoding form data came across; the library may stop at the first. */
struct Faults {
    bool bad_escape = false;
    bool nul = false;
};

/* '+' is a space, '%' takes two hex digits. */
void decode(std::string_view text, std::string *out, Faults *faults)
{
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '+') {
            out->push_back(' ');
            continue;
        }
        int high = c == '%' && i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        int low = c == '%' && i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (c == '%' && (high < 0 || low < 0)) {
            faults->bad_escape = true;
            out->push_back(c);
            continue;
        }
        if (c == '%') {
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        faults->nul = faults->nul || c == '\0';
        out->push_back(c);
    }
}

/* Splits form data into decoded pairs; the results it allows. */
std::vector<int> model_form(std::string_view form, std::vector<Pair> *pairs)
{
    Faults faults;
    size_t start = 0;
    while (start <= form.size()) {
        size_t amp = form.find('&', start);
        size_t stop = amp == std::string_view::npos ? form.size() : amp;
        std::string_view text = form.substr(start, stop - start);
        start = stop + 1;
        if (text.empty())
            continue;
        size_t equals = text.find('=');
        std::string_view key = text.substr(0, equals);
        std::string_view value =
            equals == std::string_view::npos ? std::string_view() : text.substr(equals + 1);
        Pair pair;
        decode(key, &pair.key, &faults);
        decode(value, &pair.value, &faults);
        pairs->push_back(std::move(pair));
    }
    /* Which of two faults is reported first is the library's choice. */
    if (faults.bad_escape && faults.nul)
        return {CGI_ERR_ESCAPE, CGI_ERR_NUL};
    if (faults.bad_escape)
        return {CGI_ERR_ESCAPE};
    if (faults.nul)
        return {CGI_ERR_NUL};
    return {pairs->empty() ? CGI_NO_PARAMETERS : CGI_OK};
}

/* A CONTENT_LENGTH that is set: a plain decimal number; CGI_ERR_LENGTH_*
 * otherwise. */
int model_content_length(const std::string &text, size_t *length)
{
    if (text.find_first_not_of("0123456789") != std::string::npos)
        return CGI_ERR_LENGTH_INVALID;
    size_t digits = text.find_first_not_of('0');
    std::string_view significant =
        digits == std::string::npos ? "0" : std::string_view(text).substr(digits);
    if (significant.size() > 6 || std::stoul(std::string(significant)) > CGI_MAX_CONTENT_LENGTH)
        return CGI_ERR_LENGTH_TOO_LARGE;
    *length = std::stoul(std::string(significant));
    return CGI_OK;
}

enum class TypeClass { absent, form, other, unknown };

/* The content types the fuzzer is likely to build, with their meaning;
 * anything else is left to the library and checked loosely. */
TypeClass classify_content_type(const std::optional<std::string> &type)
{
    if (!is_set(type))
        return TypeClass::absent;
    static const std::pair<const char *, TypeClass> known[] = {
        {"application/x-www-form-urlencoded", TypeClass::form},
        {"application/x-www-form-urlencoded; charset=UTF-8", TypeClass::form},
        {"APPLICATION/X-WWW-FORM-URLENCODED", TypeClass::form},
        {"text/plain", TypeClass::other},
        {"multipart/form-data; boundary=x", TypeClass::other},
        {"application/x-www-form-urlencodedx", TypeClass::other},
        {"application/x-www-form", TypeClass::other},
    };
    for (const auto &[text, type_class] : known) {
        if (*type == text)
            return type_class;
    }
    return TypeClass::unknown;
}

Expected model_post(const Input &input, const std::optional<std::string> &content_length,
                    std::string_view standard_input, std::string_view query)
{
    Expected expected;
    TypeClass type = classify_content_type(input.content_type);
    expected.type_unknown = type == TypeClass::unknown;
    if (type == TypeClass::other)
        expected.results.push_back(CGI_ERR_CONTENT_TYPE);
    size_t length = 0;
    if (is_set(content_length)) {
        int length_result = model_content_length(*content_length, &length);
        if (length_result != CGI_OK)
            expected.results.push_back(length_result);
        /* A body announced without a media type is refused unread. */
        if (length_result == CGI_OK && type != TypeClass::absent)
            expected.max_read = length;
    } else if (body_to_end_of_input(input)) {
        /* Read one byte past the cap at most, to tell a body over it. */
        length = standard_input.size();
        expected.max_read = std::min<size_t>(length, CGI_MAX_CONTENT_LENGTH + 1);
        if (length > CGI_MAX_CONTENT_LENGTH)
            expected.results.push_back(CGI_ERR_LENGTH_TOO_LARGE);
        /* A raw line break: the chunked framing is still there. */
        else if (standard_input.find_first_of("\r\n") != std::string_view::npos)
            expected.results.push_back(CGI_ERR_CONTENT_TYPE);
    }
    /* Which refusal comes first is the library's choice. */
    if (type == TypeClass::absent && length > 0)
        expected.results.push_back(CGI_ERR_CONTENT_TYPE);
    if (!expected.results.empty())
        return expected;
    if (length > standard_input.size()) {
        expected.results.push_back(CGI_ERR_BODY_SHORT);
        return expected;
    }
    expected.form = std::string(standard_input.substr(0, length));
    if (length > 0 && !query.empty())
        expected.form += '&';
    expected.form += query;
    expected.form_read = true;
    expected.results = model_form(expected.form, &expected.pairs);
    return expected;
}

Expected model_request(const Input &input, const std::optional<std::string> &content_length,
                       std::string_view standard_input)
{
    Expected expected;
    if (!input.method) {
        expected.results = {CGI_ERR_NO_ENVIRONMENT};
        return expected;
    }
    /* The environment cannot carry a NUL; the variable ends at the first. */
    std::string_view query = input.query_string ? input.query_string->c_str() : "";
    std::string_view method = input.method->c_str();
    if (method == "POST")
        return model_post(input, content_length, standard_input, query);
    if (method != "GET" && method != "HEAD") {
        expected.results = {CGI_ERR_METHOD};
        return expected;
    }
    expected.form = std::string(query);
    expected.form_read = true;
    expected.results = model_form(expected.form, &expected.pairs);
    return expected;
}

const Pair *find_pair(const std::vector<Pair> &pairs, std::string_view key)
{
    for (const Pair &pair : pairs) {
        if (pair.key == key)
            return &pair;
    }
    return nullptr;
}

/* ---- Standard input ---- */

int memory_file = -1;

/* Puts bytes on standard input: on a pipe whose writer has closed, when
 * asked and the pipe can hold them, else on the memory file. */
void set_standard_input(bool use_pipe, std::string_view bytes)
{
    if (use_pipe) {
        int ends[2];
        check(pipe(ends) == 0, "pipe");
        /* Without a reader yet, a pipe takes what fits its buffer. */
        if (fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(bytes.size())) >= 0 ||
            bytes.size() <= 65536) {
            check(write(ends[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
                  "write to pipe");
            close(ends[1]);
            check(dup2(ends[0], STDIN_FILENO) == STDIN_FILENO, "dup2 pipe");
            close(ends[0]);
            return;
        }
        close(ends[0]);
        close(ends[1]);
    }
    check(ftruncate(memory_file, 0) == 0, "ftruncate");
    check(pwrite(memory_file, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()),
          "pwrite");
    check(lseek(memory_file, 0, SEEK_SET) == 0, "lseek");
    check(dup2(memory_file, STDIN_FILENO) == STDIN_FILENO, "dup2 memfd");
}

/* How many bytes of standard input were consumed, out of total. */
size_t consumed(size_t total)
{
    size_t rest = 0;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = read(STDIN_FILENO, chunk, sizeof chunk)) > 0)
        rest += static_cast<size_t>(n);
    check(n == 0, "read rest of standard input");
    check(rest <= total, "standard input grew");
    return total - rest;
}

/* ---- Checks ---- */

void check_result(int result, const Expected &expected)
{
    check(result >= CGI_OK && result <= CGI_ERR_NUL && result != CGI_ERR_LENGTH_MISSING,
          "result is not a documented code");
    if (expected.type_unknown && result == CGI_ERR_CONTENT_TYPE)
        return;
    for (int allowed : expected.results) {
        if (result == allowed)
            return;
    }
    fprintf(stderr, "result %d, expected one of:", result);
    for (int allowed : expected.results)
        fprintf(stderr, " %d", allowed);
    fprintf(stderr, "\n");
    fail("unexpected result");
}

/* An arbitrary type is accepted only if it names the form media type. */
void check_accepted_type(const std::optional<std::string> &type)
{
    if (!type)
        return;
    std::string_view text = type->c_str();
    size_t start = text.find_first_not_of(" \t");
    text.remove_prefix(start == std::string_view::npos ? text.size() : start);
    check(text.size() >= form_media_type.size() &&
              g_ascii_strncasecmp(text.data(), form_media_type.data(), form_media_type.size()) == 0,
          "a content type other than the form type was accepted");
}

void check_query(int result, const Expected &expected)
{
    const char *query = CGI_get_query();
    check((query != nullptr) == (result == CGI_OK), "query present exactly on CGI_OK");
    if (query == nullptr)
        return;
    check(expected.form_read, "query without form data");
    check(strlen(query) == expected.form.size() &&
              memcmp(query, expected.form.data(), expected.form.size()) == 0,
          "query differs from the form data received");
}

void check_value(int result, const Expected &expected, const std::string &name)
{
    const char *value = CGI_get_value(name.c_str());
    if (result != CGI_OK) {
        check(value == nullptr, "a value without parameters");
        return;
    }
    const Pair *pair = find_pair(expected.pairs, name);
    if (pair == nullptr) {
        check(value == nullptr, "a value for a name the request does not carry");
        return;
    }
    check(value != nullptr, "no value for a name the request carries");
    size_t length = strlen(value);
    check(length <= strlen(CGI_get_query()), "decoded value longer than the form data");
    check(length == pair->value.size() && memcmp(value, pair->value.data(), length) == 0,
          "decoded value differs");
}

void check_values(int result, const Expected &expected)
{
    std::vector<std::string> names = {"schemaversion", "", "unread", "a"};
    if (!expected.pairs.empty()) {
        names.push_back(expected.pairs.front().key);
        names.push_back(expected.pairs.back().key);
    }
    for (const std::string &name : names) {
        if (name.find('\0') == std::string::npos)
            check_value(result, expected, name);
    }
}

std::vector<std::string> environment_of(const Input &input,
                                        const std::optional<std::string> &content_length)
{
    std::vector<std::string> environment = {"GATEWAY_INTERFACE=CGI/1.1",
                                            "SERVER_PROTOCOL=HTTP/1.1"};
    const std::pair<const char *, const std::optional<std::string> *> variables[] = {
        {"REQUEST_METHOD", &input.method},     {"CONTENT_TYPE", &input.content_type},
        {"CONTENT_LENGTH", &content_length},   {"HTTP_TRANSFER_ENCODING", &input.transfer_encoding},
        {"QUERY_STRING", &input.query_string},
    };
    for (const auto &[name, value] : variables) {
        if (*value)
            environment.push_back(std::string(name) + "=" + (*value)->c_str());
    }
    return environment;
}

/* ---- The request programs ---- */

struct Program {
    const char *name;
    int (*main)(int, char **, char **);
    const char *success; /* the element of its success, under <Success> */
};

constexpr Program programs[] = {
    {"getschemaversions", getschemaversions_main, "<GetSchemaVersionsSuccess>"},
    {"liststrengths", liststrengths_main, "<ListStrengthsSuccess>"},
    {"listgopmodes", listgopmodes_main, "<ListGopModesSuccess>"},
    {"listfpsmodes", listfpsmodes_main, "<ListFpsModesSuccess>"},
    {"listprofiles", listprofiles_main, "<ListProfilesSuccess>"},
    {"getstatus", getstatus_main, nullptr},
    {"setbrenvo", setbrenvo_main, nullptr},
};

constexpr int interface_errors[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110};
constexpr std::string_view cgi_header = "Content-Type: text/xml; charset=utf-8\n\n";

int output_file = -1;
int log_file = -1;

struct Answer {
    int status;
    std::string output;
    std::string log; /* what the program wrote on standard error */
};

std::string file_text(int file)
{
    off_t size = lseek(file, 0, SEEK_END);
    std::string text(static_cast<size_t>(size), '\0');
    check(pread(file, text.data(), text.size(), 0) == size, "read a memory file");
    return text;
}

} // namespace

/* True while a request program runs, and the fuzzer's standard error
 * meanwhile. */
volatile sig_atomic_t program_running = 0;
int fuzzer_error_output = -1;

namespace {

/* Runs a program's main with standard output and standard error on memory
 * files. The programs that talk to the video service arm their deadline
 * with SIGALRM, which libFuzzer's own timer (its -timeout) uses too: were
 * that timer to fire after a program installed its handler, the program's
 * deadline would end the process with nothing saved. So the fuzzer's timer
 * is stopped for the whole run and put back, with its handler, afterwards;
 * the program's own deadline (5 s) bounds the run meanwhile, and _exit()
 * below turns its firing into a finding. */
Answer run_program(const Program &program, char **argv, char **envp)
{
    check(ftruncate(output_file, 0) == 0 && lseek(output_file, 0, SEEK_SET) == 0, "output file");
    check(ftruncate(log_file, 0) == 0 && lseek(log_file, 0, SEEK_SET) == 0, "log file");
    struct sigaction fuzzer_alarm = {};
    struct itimerval fuzzer_timer = {};
    const struct itimerval stopped = {};
    check(setitimer(ITIMER_REAL, &stopped, &fuzzer_timer) == 0, "stop the fuzzer's timer");
    check(sigaction(SIGALRM, nullptr, &fuzzer_alarm) == 0, "save SIGALRM");
    /* Whatever stdio holds from before is not the program's. */
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int saved_error = dup(STDERR_FILENO);
    check(saved >= 0 && dup2(output_file, STDOUT_FILENO) == STDOUT_FILENO, "redirect stdout");
    check(saved_error >= 0 && dup2(log_file, STDERR_FILENO) == STDERR_FILENO, "redirect stderr");
    Answer answer;
    fuzzer_error_output = saved_error;
    program_running = 1;
    answer.status = program.main(1, argv, envp);
    program_running = 0;
    fflush(stdout);
    check(dup2(saved, STDOUT_FILENO) == STDOUT_FILENO, "restore stdout");
    check(dup2(saved_error, STDERR_FILENO) == STDERR_FILENO, "restore stderr");
    close(saved);
    close(saved_error);
    /* A deadline the program left armed would fire in the fuzzer. */
    struct itimerval left = {};
    check(getitimer(ITIMER_REAL, &left) == 0, "read the timer");
    check(!timerisset(&left.it_value), "a program left its deadline armed");
    check(sigaction(SIGALRM, &fuzzer_alarm, nullptr) == 0, "restore SIGALRM");
    check(setitimer(ITIMER_REAL, &fuzzer_timer, nullptr) == 0, "restore the timer");
    answer.output = file_text(output_file);
    answer.log = file_text(log_file);
    return answer;
}

/* The program's log lines: one for a refused request and for error 10
 * (no video service here), none for any other answer; short, since a line
 * quotes only a prefix of what the client sent. */
void check_log(const Program &program, size_t wanted, const std::string &log)
{
    auto lines = static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
    if (lines != wanted)
        fprintf(stderr, "%s: %zu log lines, not %zu: %s\n", program.name, lines, wanted,
                log.c_str());
    check(lines == wanted, "not the log lines expected");
    check(log.empty() || log.back() == '\n', "a log line without its end");
    check(log.size() <= 200, "a log line longer than a short prefix allows");
}

bool is_well_formed(std::string_view body)
{
    xmlDocPtr document = xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    bool ok = document != nullptr && xmlDocGetRootElement(document) != nullptr &&
              xmlStrcmp(xmlDocGetRootElement(document)->name, BAD_CAST "BrenvoResponse") == 0;
    xmlFreeDoc(document);
    return ok;
}

/* The error code of an error document, or -1. */
int error_code(std::string_view body)
{
    size_t at = body.find("<ErrorCode>");
    return at == std::string_view::npos ? -1 : atoi(body.data() + at + strlen("<ErrorCode>"));
}

void check_program(const Program &program, bool readable, const Answer &answer)
{
    if (!readable) {
        check_log(program, 1, answer.log);
        if (answer.status != -1 || !answer.output.empty())
            fprintf(stderr, "%s on an unreadable request\n", program.name);
        check(answer.status == -1 && answer.output.empty(),
              "an unreadable request got output or status 0");
        return;
    }
    if (answer.status != 0)
        fprintf(stderr, "%s: status %d\n", program.name, answer.status);
    check(answer.status == 0, "a readable request did not end with status 0");
    std::string_view output = answer.output;
    check(output.substr(0, cgi_header.size()) == cgi_header, "no CGI header first");
    std::string_view body = output.substr(cgi_header.size());
    check(is_well_formed(body), "the answer is not one well-formed document");
    int code = error_code(body);
    check_log(program, code == 10 ? 1 : 0, answer.log);
    if (code < 0) {
        check(program.success != nullptr, "status or settings succeeded without a service");
        check(body.find(program.success) != std::string_view::npos, "a success of another request");
        return;
    }
    check(std::find(std::begin(interface_errors), std::end(interface_errors), code) !=
              std::end(interface_errors),
          "an error code outside the interface");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    /* Response headers are not under test here. */
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) != STDOUT_FILENO)
        fail("redirect stdout");
    close(null);
    memory_file = memfd_create("request-body", MFD_CLOEXEC);
    output_file = memfd_create("response", MFD_CLOEXEC);
    log_file = memfd_create("log", MFD_CLOEXEC);
    if (memory_file < 0 || output_file < 0 || log_file < 0)
        fail("memfd_create");
    /* No video service: nothing listens there. */
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/brenvo-fuzz", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input input = split_input(data, size);
    std::string standard_input = input.body;
    if (!body_to_end_of_input(input))
        standard_input += after_body;
    std::optional<std::string> content_length = content_length_value(input, standard_input.size());
    Expected expected = model_request(input, content_length, standard_input);

    std::vector<std::string> environment = environment_of(input, content_length);
    std::vector<char *> envp;
    for (std::string &variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    char program[] = "brenvo.cgi";
    char *argv[] = {program, nullptr};

    set_standard_input(input.pipe, standard_input);
    int result = CGI_save_env(1, argv, envp.data());
    size_t read = consumed(standard_input.size());

    check_result(result, expected);
    if (result != CGI_ERR_CONTENT_TYPE && expected.type_unknown)
        check_accepted_type(input.content_type);
    check(read <= expected.max_read, "read more of standard input than CONTENT_LENGTH");
    if (result == CGI_OK || result == CGI_NO_PARAMETERS)
        check(read == expected.max_read, "body not read in full");
    check_query(result, expected);
    check_values(result, expected);
    CGI_xml_setup();
    CGI_cleanup();

    bool readable = result == CGI_OK || result == CGI_NO_PARAMETERS;
    for (const Program &program : programs) {
        set_standard_input(input.pipe, standard_input);
        check_program(program, readable, run_program(program, argv, envp.data()));
    }
    return 0;
}
