#include "response.h"

#include <stdio.h>
#include <string.h>

#include <glib/gprintf.h>

#include <array>

#include "cgiparser.h"

/* The maker's web host, the first part of the interface's namespace. */
#define BRENVO_NAMESPACE_HOST "www.tamsel.com"
#define BRENVO_NAMESPACE "http://" BRENVO_NAMESPACE_HOST "/lumeq/http_cgi/brenvo1"
#define BRENVO_SCHEMA_VERSION "1.3"

namespace {

/* The first two lines of every document, and its last line. Each writer
 * prints the constant lines around its values with the values, in one
 * g_printf() call per block: a call costs more than the lines it writes,
 * and every request pays for it at start-up. */
#define ENVELOPE_OPENING                                                                           \
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"                                                 \
    "<BrenvoResponse xmlns=\"" BRENVO_NAMESPACE "\""                                               \
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""                                     \
    " SchemaVersion=\"" BRENVO_SCHEMA_VERSION "\""                                                 \
    " xsi:schemaLocation=\"" BRENVO_NAMESPACE " " BRENVO_NAMESPACE "/brenvo1.xsd\">\n"
#define ENVELOPE_CLOSING "</BrenvoResponse>\n"

struct SchemaVersionEntry {
    const char *version; /* nullptr ends the table */
    gboolean deprecated;
};

/* Newest first; the first entry is the version every document states. */
constexpr std::array<SchemaVersionEntry, 5> schema_versions{{
    {BRENVO_SCHEMA_VERSION, FALSE},
    {"1.2", FALSE},
    {"1.1", FALSE},
    {"1.0", FALSE},
    {nullptr, FALSE},
}};

struct ErrorDescription {
    int code;
    const char *line;
};

constexpr std::array<ErrorDescription, 11> error_descriptions{{
    {BRENVO_ERROR_INTERNAL,
     "<Description>An internal error occured while processing the request.</Description>\n"},
    {BRENVO_ERROR_CHANNEL, "<Description>Invalid Channel.</Description>\n"},
    {BRENVO_ERROR_ACTION, "<Description>Invalid Action.</Description>\n"},
    {BRENVO_ERROR_VERSION, "<Description>Invalid Version.</Description>\n"},
    {BRENVO_ERROR_STRENGTH, "<Description>Invalid Brenvo strength.</Description>\n"},
    {BRENVO_ERROR_GOP_MODE, "<Description>Invalid GOP Mode</Description>\n"},
    {BRENVO_ERROR_MAX_GOP_LENGTH, "<Description>Invalid Maximum GOP Length</Description>\n"},
    {BRENVO_ERROR_FPS_MODE, "<Description>Invalid Fps Mode</Description>\n"},
    {BRENVO_ERROR_MIN_FPS, "<Description>Invalid Minimum Fps</Description>\n"},
    {BRENVO_ERROR_PROFILE, "<Description>Invalid Profile</Description>\n"},
    {BRENVO_ERROR_PROFILE_LEVEL, "<Description>Invalid Profile Level</Description>\n"},
}};

constexpr const char *general_error_line = "<ErrorDescription>General Error</ErrorDescription>\n";

const char *error_description_line(int code)
{
    for (const ErrorDescription &entry : error_descriptions) {
        if (entry.code == code)
            return entry.line;
    }
    return general_error_line;
}

/* Printable ASCII without a character that markup gives a meaning: text
 * that a document carries as it is. Values of the interface's own tables
 * and of the video service nearly always are; anything else takes the
 * repairing and escaping path. */
bool is_plain_text(const char *text)
{
    for (const char *p = text; *p != '\0'; p++) {
        auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c > 0x7e || c == '<' || c == '>' || c == '&' || c == '\'' || c == '"')
            return false;
    }
    return true;
}

/* U+FFFD, the replacement character, in UTF-8. */
constexpr char replacement[] = "\xEF\xBF\xBD";

/* A control character that XML 1.0 cannot hold: all but tab, line feed
 * and carriage return. */
bool is_excluded_control(char c)
{
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

/* U+FFFE or U+FFFF at p, the two characters of the Basic Multilingual
 * Plane that XML excludes. */
bool is_bmp_noncharacter(const char *p)
{
    return p[0] == '\xEF' && p[1] == '\xBF' && (p[2] == '\xBE' || p[2] == '\xBF');
}

/* text with every byte that is not UTF-8 and every character that XML 1.0
 * cannot hold (control characters but tab, line feed and carriage return;
 * U+FFFE, U+FFFF) replaced by U+FFFD; a new string to g_free(). Only
 * GLib's UTF-8 repair is called and the repaired text is scanned byte by
 * byte, so this rarely taken path adds few imports for every program to
 * bind at start-up. */
char *xml_text_repaired(const char *text)
{
    g_autofree char *valid = g_utf8_make_valid(text, -1);
    /* A control character grows to three bytes; nothing else grows. */
    gsize length = 0;
    for (const char *p = valid; *p != '\0'; p++)
        length += is_excluded_control(*p) ? 3 : 1;
    char *repaired = static_cast<char *>(g_malloc(length + 1));
    char *out = repaired;
    for (const char *p = valid; *p != '\0';) {
        bool control = is_excluded_control(*p);
        if (control || is_bmp_noncharacter(p)) {
            memcpy(out, replacement, 3);
            out += 3;
            p += control ? 1 : 3;
        } else {
            *out++ = *p++;
        }
    }
    *out = '\0';
    return repaired;
}

/* One element with text content. The text is escaped, so a value can
 * neither break the document nor add elements to it, and a value from the
 * service that XML cannot carry (a control character, bytes that are not
 * UTF-8) is repaired rather than making the whole document unreadable. */
void print_text_element(const char *name, const char *text)
{
    if (is_plain_text(text)) {
        g_printf("<%s>%s</%s>\n", name, text, name);
        return;
    }
    g_autofree char *repaired = xml_text_repaired(text);
    /* The analyzer does not follow g_autofree's cleanup attribute past the
     * allocation it sees in xml_text_repaired(). */
    // NOLINTNEXTLINE(clang-analyzer-unix.Malloc)
    g_autofree char *escaped = g_markup_escape_text(repaired, -1);
    g_printf("<%s>%s</%s>\n", name, escaped, name);
}

/* Ends a document: nothing reaches standard output before its end. */
void flush_document(void)
{
    fflush(stdout);
}

/* Copies text to at, never to end or past it: the position after it, or
 * nullptr when it does not fit (also when at is nullptr already). */
char *append_text(char *at, const char *end, const char *text)
{
    for (; at != nullptr && *text != '\0'; text++) {
        if (at == end)
            return nullptr;
        *at++ = *text;
    }
    return at;
}

/* The line "<ITEM>VALUE</ITEM>" of every item into buffer, ended by a NUL
 * before end, when every value is plain text and all of them fit; false
 * otherwise. */
bool gather_items(char *buffer, const char *end, const char *item_element, char **items)
{
    char *at = buffer;
    for (char **item = items; *item != nullptr; item++) {
        if (!is_plain_text(*item))
            return false;
        at = append_text(at, end, "<");
        at = append_text(at, end, item_element);
        at = append_text(at, end, ">");
        at = append_text(at, end, *item);
        at = append_text(at, end, "</");
        at = append_text(at, end, item_element);
        at = append_text(at, end, ">\n");
    }
    if (at == nullptr || at == end)
        return false;
    *at = '\0';
    return true;
}

/* The vocabulary's lists are short and plain: gathered into one buffer,
 * the whole document is one g_printf() call. Anything else takes the
 * escaping path, one call per item. */
void print_string_list(const char *list_element, const char *item_element, char **items)
{
    /* Static: no stack array, so no stack-protector import for every
     * program to bind at start-up. */
    static char lines[1024];
    CGI_xml_setup();
    if (gather_items(lines, lines + sizeof lines, item_element, items)) {
        g_printf(ENVELOPE_OPENING "<Success>\n<%s>\n%s</%s>\n</Success>\n" ENVELOPE_CLOSING,
                 list_element, lines, list_element);
    } else {
        g_printf(ENVELOPE_OPENING "<Success>\n<%s>\n", list_element);
        for (char **item = items; *item != nullptr; item++)
            print_text_element(item_element, *item);
        g_printf("</%s>\n</Success>\n" ENVELOPE_CLOSING, list_element);
    }
    flush_document();
}

} // namespace

void print_schema_versions(void)
{
    CGI_xml_setup();
    g_printf(ENVELOPE_OPENING "<Success>\n<GetSchemaVersionsSuccess>\n");
    for (const SchemaVersionEntry *entry = schema_versions.data(); entry->version != nullptr;
         entry++) {
        g_printf("<SchemaVersion>\n"
                 "<VersionNumber>%s</VersionNumber>\n"
                 "<Deprecated>%s</Deprecated>\n"
                 "</SchemaVersion>\n",
                 entry->version, entry->deprecated ? "true" : "false");
    }
    g_printf("</GetSchemaVersionsSuccess>\n</Success>\n" ENVELOPE_CLOSING);
    flush_document();
}

/* The error document for %d, a code, and %s, its description line. */
#define GENERAL_ERROR_FORMAT                                                                       \
    ENVELOPE_OPENING "<Error>\n<GeneralError>\n<ErrorCode>%d</ErrorCode>\n%s"                      \
                     "</GeneralError>\n</Error>\n" ENVELOPE_CLOSING

int render_general_error(int code, char *buffer, size_t size)
{
    int length = g_snprintf(buffer, size, GENERAL_ERROR_FORMAT, code, error_description_line(code));
    return length >= 0 && static_cast<size_t>(length) < size ? length : -1;
}

/* The same format as render_general_error(), printed directly: a program
 * that never renders a document binds no g_snprintf() at start-up. */
void print_general_error(int code)
{
    CGI_xml_setup();
    g_printf(GENERAL_ERROR_FORMAT, code, error_description_line(code));
    flush_document();
}

void print_status_header(void)
{
    CGI_xml_setup();
    g_printf(ENVELOPE_OPENING "<Success>\n<GetStatusSuccess>\n");
}

void print_status(const char *channel, const char *strength, const char *gop_mode,
                  const char *max_gop_length, const char *fps_mode, const char *min_fps,
                  const char *profile, const char *profile_level)
{
    g_printf("<Status>\n");
    print_text_element("Channel", channel);
    print_text_element("Strength", strength);
    print_text_element("GopMode", gop_mode);
    print_text_element("MaxGopLength", max_gop_length);
    print_text_element("FpsMode", fps_mode);
    print_text_element("MinFps", min_fps);
    print_text_element("Profile", profile);
    print_text_element("ProfileLevel", profile_level);
    g_printf("</Status>\n");
}

void print_status_footer(void)
{
    g_printf("</GetStatusSuccess>\n</Success>\n" ENVELOPE_CLOSING);
    flush_document();
}

void print_general_success(void)
{
    CGI_xml_setup();
    g_printf(ENVELOPE_OPENING "<Success>\n<GeneralSuccess/>\n</Success>\n" ENVELOPE_CLOSING);
    flush_document();
}

void print_strengths(char **strengths)
{
    print_string_list("ListStrengthsSuccess", "Strength", strengths);
}

void print_gop_modes(char **modes)
{
    print_string_list("ListGopModesSuccess", "GopMode", modes);
}

void print_fps_modes(char **modes)
{
    print_string_list("ListFpsModesSuccess", "FpsMode", modes);
}

void print_profiles(const ProfileEntry *profiles)
{
    CGI_xml_setup();
    g_printf(ENVELOPE_OPENING "<Success>\n<ListProfilesSuccess>\n");
    for (const ProfileEntry *entry = profiles; entry->name != nullptr; entry++) {
        g_printf("<Profile>\n");
        print_text_element("Name", entry->name);
        g_printf("<MaxLevel>%d</MaxLevel>\n</Profile>\n", entry->max_level);
    }
    g_printf("</ListProfilesSuccess>\n</Success>\n" ENVELOPE_CLOSING);
    flush_document();
}
