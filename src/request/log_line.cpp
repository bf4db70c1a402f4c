/* The log line of a request: the program's name, what happened and a
 * short, printable prefix of what the client sent. */
#include "log_line.h"

#include <unistd.h>

namespace {

/* The longest prefix of anything the client sent that a log line quotes. */
constexpr int sent_prefix_bytes = 32;
constexpr int program_name_bytes = 40;

const char *program_path = nullptr;

/* Copies text's first bytes to at, at most limit of them and never past end,
 * with every byte other than printable ASCII (and '"', '\\') as '?';
 * "..." after them marks a cut. Returns the position after the copy. */
char *append_printable(char *at, const char *end, const char *text, int limit)
{
    int i = 0;
    for (; i < limit && text[i] != '\0' && at < end; i++) {
        auto c = static_cast<unsigned char>(text[i]);
        *at++ = c >= 0x20 && c < 0x7f && c != '"' && c != '\\' ? static_cast<char>(c) : '?';
    }
    if (text[i] != '\0') {
        for (int dot = 0; dot < 3 && at < end; dot++)
            *at++ = '.';
    }
    return at;
}

/* text's first bytes, at most size - 4 of them, printable as above, and a
 * NUL: copy holds size bytes. */
void copy_printable(char *copy, int size, const char *text)
{
    *append_printable(copy, copy + size - 1, text, size - 4) = '\0';
}

/* The file name of the program's path, or "brenvo" when there is none. */
const char *program_base_name()
{
    const char *path = program_path != nullptr ? program_path : "brenvo";
    const char *base = path;
    for (const char *p = path; *p != '\0'; p++) {
        if (*p == '/' && p[1] != '\0')
            base = p + 1;
    }
    return base;
}

} // namespace

void request_program_path(const char *path)
{
    if (program_path == nullptr)
        program_path = path;
}

const char *request_program_name(void)
{
    static char name[program_name_bytes] = "";
    if (name[0] == '\0')
        copy_printable(name, sizeof name, program_base_name());
    return name;
}

void log_request_line(const char *what, const char *sent)
{
    /* Static, as the program name is: no stack array on the path of every
     * request, so no stack-protector import for the programs to bind; and
     * written with write(2), which the deadline's handler imports anyway,
     * rather than through stdio. */
    static char line[256];
    const char *end = line + sizeof line - 1;
    char *at = line_append(line, end, request_program_name());
    at = line_append(at, end, ": ");
    at = line_append(at, end, what);
    if (sent != nullptr) {
        at = line_append(at, end, ": \"");
        at = append_printable(at, end, sent, sent_prefix_bytes);
        at = line_append(at, end, "\"");
    }
    *at++ = '\n';
    if (write(STDERR_FILENO, line, static_cast<size_t>(at - line)) < 0) {
        /* Nowhere else to say it. */
    }
}

char *line_append(char *at, const char *end, const char *text)
{
    while (at < end && *text != '\0')
        *at++ = *text++;
    return at;
}

char *line_append_number(char *at, const char *end, unsigned number)
{
    /* No digit array on the stack: a handler's frame stays free of the
     * stack protector's check, whose import every program would bind. */
    unsigned power = 1;
    while (number / power >= 10)
        power *= 10;
    for (; power > 0 && at < end; power /= 10)
        *at++ = static_cast<char>('0' + number / power % 10);
    return at;
}

char *line_append_program(char *at, const char *end)
{
    /* Not request_program_name(), which fills its copy on first use: the
     * handler may have interrupted that. */
    at = append_printable(at, end, program_base_name(), program_name_bytes - 4);
    return line_append(at, end, ": ");
}
