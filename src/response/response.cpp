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

constexpr const char *root_start_tag =
    "<BrenvoResponse xmlns=\"" BRENVO_NAMESPACE "\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " SchemaVersion=\"" BRENVO_SCHEMA_VERSION "\""
    " xsi:schemaLocation=\"" BRENVO_NAMESPACE " " BRENVO_NAMESPACE "/brenvo1.xsd\">";

struct SchemaVersionEntry {
    const char *version; /* NULL ends the table */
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
    {10, "<Description>An internal error occured while processing the request.</Description>\n"},
    {20, "<Description>Invalid Channel.</Description>\n"},
    {30, "<Description>Invalid Action.</Description>\n"},
    {40, "<Description>Invalid Version.</Description>\n"},
    {50, "<Description>Invalid Brenvo strength.</Description>\n"},
    {60, "<Description>Invalid GOP Mode</Description>\n"},
    {70, "<Description>Invalid Maximum GOP Length</Description>\n"},
    {80, "<Description>Invalid Fps Mode</Description>\n"},
    {90, "<Description>Invalid Minimum Fps</Description>\n"},
    {100, "<Description>Invalid Profile</Description>\n"},
    {110, "<Description>Invalid Profile Level</Description>\n"},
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

void print_line(const char *line)
{
    g_printf("%s\n", line);
}

constexpr gunichar replacement_character = 0xFFFD;

/* A character that an XML 1.0 document may hold: of the control characters
 * only tab, line feed and carriage return, not even as a reference. */
bool is_xml_char(gunichar c)
{
    if (c < 0x20)
        return c == '\t' || c == '\n' || c == '\r';
    return c != 0xFFFE && c != 0xFFFF;
}

bool is_xml_text(const char *text)
{
    if (!g_utf8_validate(text, -1, nullptr))
        return false;
    for (const char *p = text; *p != '\0'; p = g_utf8_next_char(p)) {
        if (!is_xml_char(g_utf8_get_char(p)))
            return false;
    }
    return true;
}

/* text with every byte that is not UTF-8 and every character that XML
 * cannot hold replaced by U+FFFD. */
char *xml_text_repaired(const char *text)
{
    g_autofree char *valid = g_utf8_make_valid(text, -1);
    GString *repaired = g_string_sized_new(strlen(valid));
    for (const char *p = valid; *p != '\0'; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        if (is_xml_char(c))
            g_string_append_len(repaired, p, g_utf8_next_char(p) - p);
        else
            g_string_append_unichar(repaired, replacement_character);
    }
    return g_string_free(repaired, FALSE);
}

/* One element with text content. The text is escaped, so a value can
 * neither break the document nor add elements to it, and a value from the
 * service that XML cannot carry (a control character, bytes that are not
 * UTF-8) is repaired rather than making the whole document unreadable. */
void print_text_element(const char *name, const char *text)
{
    g_autofree char *repaired = is_xml_text(text) ? nullptr : xml_text_repaired(text);
    g_autofree char *escaped = g_markup_escape_text(repaired != nullptr ? repaired : text, -1);
    g_printf("<%s>%s</%s>\n", name, escaped, name);
}

void print_envelope_opening(void)
{
    CGI_xml_setup();
    print_line("<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    print_line(root_start_tag);
}

void print_envelope_closing(void)
{
    print_line("</BrenvoResponse>");
    fflush(stdout);
}

void print_string_list(const char *list_element, const char *item_element, char **items)
{
    print_envelope_opening();
    print_line("<Success>");
    g_printf("<%s>\n", list_element);
    for (char **item = items; *item != nullptr; item++)
        print_text_element(item_element, *item);
    g_printf("</%s>\n", list_element);
    print_line("</Success>");
    print_envelope_closing();
}

} // namespace

void print_schema_versions(void)
{
    print_envelope_opening();
    print_line("<Success>");
    print_line("<GetSchemaVersionsSuccess>");
    for (const SchemaVersionEntry *entry = schema_versions.data(); entry->version != nullptr;
         entry++) {
        print_line("<SchemaVersion>");
        g_printf("<VersionNumber>%s</VersionNumber>\n", entry->version);
        g_printf("<Deprecated>%s</Deprecated>\n", entry->deprecated ? "true" : "false");
        print_line("</SchemaVersion>");
    }
    print_line("</GetSchemaVersionsSuccess>");
    print_line("</Success>");
    print_envelope_closing();
}

void print_general_error(int code)
{
    print_envelope_opening();
    print_line("<Error>");
    print_line("<GeneralError>");
    g_printf("<ErrorCode>%d</ErrorCode>\n", code);
    g_printf("%s", error_description_line(code));
    print_line("</GeneralError>");
    print_line("</Error>");
    print_envelope_closing();
}

void print_status_header(void)
{
    print_envelope_opening();
    print_line("<Success>");
    print_line("<GetStatusSuccess>");
}

void print_status(const char *channel, const char *strength, const char *gop_mode,
                  const char *max_gop_length, const char *fps_mode, const char *min_fps,
                  const char *profile, const char *profile_level)
{
    print_line("<Status>");
    print_text_element("Channel", channel);
    print_text_element("Strength", strength);
    print_text_element("GopMode", gop_mode);
    print_text_element("MaxGopLength", max_gop_length);
    print_text_element("FpsMode", fps_mode);
    print_text_element("MinFps", min_fps);
    print_text_element("Profile", profile);
    print_text_element("ProfileLevel", profile_level);
    print_line("</Status>");
}

void print_status_footer(void)
{
    print_line("</GetStatusSuccess>");
    print_line("</Success>");
    print_envelope_closing();
}

void print_general_success(void)
{
    print_envelope_opening();
    print_line("<Success>");
    print_line("<GeneralSuccess/>");
    print_line("</Success>");
    print_envelope_closing();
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
    print_envelope_opening();
    print_line("<Success>");
    print_line("<ListProfilesSuccess>");
    for (const ProfileEntry *entry = profiles; entry->name != nullptr; entry++) {
        print_line("<Profile>");
        print_text_element("Name", entry->name);
        g_printf("<MaxLevel>%d</MaxLevel>\n", entry->max_level);
        print_line("</Profile>");
    }
    print_line("</ListProfilesSuccess>");
    print_line("</Success>");
    print_envelope_closing();
}
