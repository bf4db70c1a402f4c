/* The log line of a request: the program's name, what happened and a
 * short, printable prefix of what the client sent. */
#include "log_line.h"

#include <glib.h>

namespace {

/* The longest prefix of anything the client sent that a log line quotes. */
constexpr int sent_prefix_bytes = 32;
constexpr int program_name_bytes = 40;

const char *program_path = nullptr;

/* text's first bytes, at most size - 1 of them, with every byte other than
 * printable ASCII (and '"', '\\') as '?'; "..." marks a cut. */
void copy_printable(char *copy, int size, const char *text)
{
    int i = 0;
    for (; i < size - 4 && text[i] != '\0'; i++) {
        auto c = static_cast<unsigned char>(text[i]);
        copy[i] = c >= 0x20 && c < 0x7f && c != '"' && c != '\\' ? static_cast<char>(c) : '?';
    }
    if (text[i] != '\0') {
        for (int dot = 0; dot < 3; dot++)
            copy[i++] = '.';
    }
    copy[i] = '\0';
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
    if (name[0] == '\0') {
        const char *path = program_path != nullptr ? program_path : "brenvo";
        const char *base = path;
        for (const char *p = path; *p != '\0'; p++) {
            if (*p == '/' && p[1] != '\0')
                base = p + 1;
        }
        copy_printable(name, sizeof name, base);
    }
    return name;
}

void log_request_line(const char *what, const char *sent)
{
    /* Static, as the program name is: no stack array on the path of every
     * request, so no stack-protector import for the programs to bind. */
    static char prefix[sent_prefix_bytes + 4];
    prefix[0] = '\0';
    if (sent != nullptr)
        copy_printable(prefix, sizeof prefix, sent);
    g_printerr("%s: %s%s%s%s\n", request_program_name(), what, sent != nullptr ? ": \"" : "",
               prefix, sent != nullptr ? "\"" : "");
}
