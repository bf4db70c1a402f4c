/* Fuzz target: the eight parameter checks with arbitrary text.
 *
 * The input up to its first NUL byte is the parameter's text, in a heap
 * block of exactly its size so that a read past the terminator is caught.
 * Every check must agree with a small independent reading of the rule it
 * implements; any difference aborts.
 *
 * The video service is made unreachable (the system bus address points
 * where nothing listens), so the channel count is -1 and only "quad" is a
 * channel. */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <glib.h>

#include <string_view>

#include "params.h"
#include "video_service.h"

/* The video-service client logs every failed count; the replacement keeps
 * those lines off the machine's logger and checks their form. */
extern "C" void syslog(int priority, const char *format, ...)
{
    if (priority != LOG_ERR || strncmp(format, "Error: %s[%d]%s(): ", 19) != 0) {
        fprintf(stderr, "fuzz_validators: log line of another form: %s\n", format);
        abort();
    }
}

namespace {

[[noreturn]] void fail(const char *check, std::string_view text, bool result)
{
    fprintf(stderr, "fuzz_validators: %s returned %s for \"", check, result ? "true" : "false");
    for (unsigned char c : text)
        fprintf(stderr, c >= 0x20 && c < 0x7f && c != '"' && c != '\\' ? "%c" : "\\x%02x", c);
    fprintf(stderr, "\"\n");
    abort();
}

bool one_of(std::string_view text, std::initializer_list<std::string_view> list)
{
    for (std::string_view entry : list) {
        if (text == entry)
            return true;
    }
    return false;
}

bool is_c_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

/* A leading decimal number as strtol and g_ascii_strtoll read it: white
 * space, a sign, digits. The magnitude saturates well above every limit. */
struct Number {
    bool found = false;
    bool negative = false;
    uint64_t magnitude = 0;
    size_t end = 0; /* just past the digits; 0 when none were found */
};

constexpr uint64_t saturated = UINT64_C(1) << 40;

Number leading_number(std::string_view text)
{
    Number number;
    size_t i = 0;
    while (i < text.size() && is_c_space(text[i]))
        i++;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        number.negative = text[i++] == '-';
    size_t digits = i;
    for (; i < text.size() && is_digit(text[i]); i++) {
        number.magnitude = number.magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
        if (number.magnitude > saturated)
            number.magnitude = saturated;
    }
    number.found = i > digits;
    number.end = number.found ? i : 0;
    return number;
}

bool positive(const Number &number)
{
    return number.found && !number.negative && number.magnitude > 0;
}

bool expect_max_gop_length(std::string_view text)
{
    Number number = leading_number(text);
    return positive(number) && number.magnitude <= 1023;
}

bool expect_min_fps(std::string_view text)
{
    if (text.size() > 10 || text.empty() || !is_digit(text[0]))
        return false;
    Number numerator = leading_number(text);
    std::string_view rest = text.substr(numerator.end);
    if (rest.empty())
        return true;
    if (rest[0] != '/')
        return false;
    std::string_view denominator_text = rest.substr(1);
    /* Spaces and tabs may stand before the denominator; a line break, VT
     * or FF would reach the status documents. */
    size_t blank = denominator_text.find_first_not_of(" \t");
    if (blank != std::string_view::npos && is_c_space(denominator_text[blank]))
        return false;
    Number denominator = leading_number(denominator_text);
    return positive(denominator) && denominator.end == denominator_text.size();
}

bool expect_profile_level(std::string_view text)
{
    Number number = leading_number(text);
    bool non_negative = !number.negative || number.magnitude == 0;
    return number.found && non_negative && number.magnitude <= G_MAXINT32;
}

void expect(const char *check, gboolean result, bool expected, std::string_view text)
{
    if ((result != FALSE) != expected)
        fail(check, text, result);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    /* Nothing listens there: the fuzzer never reaches a real bus. */
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/brenvo-fuzz", 1);
    if (get_num_channels() != -1) {
        fprintf(stderr, "fuzz_validators: a channel count without a video service\n");
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t length = strnlen(reinterpret_cast<const char *>(data), size);
    char *copy = static_cast<char *>(malloc(length + 1));
    memcpy(copy, data, length);
    copy[length] = '\0';
    std::string_view text(copy, length);

    expect("is_valid_channel", is_valid_channel(copy), text == "quad", text);
    expect("is_valid_strength", is_valid_strength(copy),
           one_of(text, {"off", "10", "20", "30", "40", "50"}), text);
    expect("is_valid_gop_mode", is_valid_gop_mode(copy), one_of(text, {"fixed", "dynamic"}), text);
    expect("is_valid_fps_mode", is_valid_fps_mode(copy), one_of(text, {"fixed", "dynamic"}), text);
    expect("is_valid_profile", is_valid_profile(copy),
           one_of(text, {"classic", "storage", "networkloadbalancing"}), text);
    expect("is_valid_max_gop_length", is_valid_max_gop_length(copy), expect_max_gop_length(text),
           text);
    expect("is_valid_min_fps", is_valid_min_fps(copy), expect_min_fps(text), text);
    expect("is_valid_profile_level", is_valid_profile_level(copy), expect_profile_level(text),
           text);
    free(copy);
    return 0;
}
