/*
 * Prints sample response documents to standard output through the response writers, and lists them
 * by name in one table. The functions take no arguments and return nothing, so a test or tool can
 * run any entry while it captures the output. A status document needs its calls in order: header,
 * one call per channel, then the footer, which flushes what stdio has buffered until then.
 */
#include "documents.h"

#include <glib.h>

#include "params.h"
#include "response.h"

// The extern declaration in documents.h gives this constant external linkage; a const at namespace
// scope is otherwise local to its file. The second newline is the empty line that ends the CGI
// header.
const std::string cgi_header = "Content-Type: text/xml; charset=utf-8\n\n";

namespace {

void status_zero_channels(void)
{
    print_status_header();
    print_status_footer();
}

void status_one_channel(void)
{
    print_status_header();
    print_status("1", "off", "fixed", "32", "fixed", "25", "classic", "1");
    print_status_footer();
}

void status_two_channels(void)
{
    print_status_header();
    print_status("1", "30", "dynamic", "1023", "dynamic", "25/2", "storage", "0");
    print_status("2", "50", "fixed", "1", "fixed", "0", "networkloadbalancing", "1");
    print_status_footer();
}

/* Values as a service could report them: markup characters end up as
 * character data, never as markup. */
void status_escaped(void)
{
    print_status_header();
    print_status("1&2", "<off>", "\"fixed\"", "'32'", "a<b>c", "25&amp;", "</Profile>",
                 "1\" x=\"y");
    print_status_footer();
}

/* Values that XML cannot carry as they are: a control character, bytes that
 * are not UTF-8. */
void status_repaired(void)
{
    print_status_header();
    print_status("1", "\x01", "fixed\x1b", "\xff", "dyn\xc3", "25\tfps", "a\x7f", "\xef\xbf\xbe");
    print_status_footer();
}

void strengths(void)
{
    // The list is freed with g_strfreev when the function returns, after it has been printed.
    g_auto(GStrv) list = get_strengths();
    print_strengths(list);
}

void strengths_empty(void)
{
    char *list[] = {nullptr};
    print_strengths(list);
}

void strengths_escaped(void)
{
    // Arrays rather than literals, because the list holds char * and a string literal is const.
    char amp[] = "10&20", lt[] = "<30", gt[] = "40>", quot[] = "\"50\"", apos[] = "'off'";
    char *list[] = {amp, lt, gt, quot, apos, nullptr};
    print_strengths(list);
}

void gop_modes(void)
{
    g_auto(GStrv) list = get_modes();
    print_gop_modes(list);
}

/* A null element ends the list: "dynamic" is not written. */
void gop_modes_cut_short(void)
{
    char fixed[] = "fixed", dynamic[] = "dynamic";
    char *list[] = {fixed, nullptr, dynamic, nullptr};
    print_gop_modes(list);
}

void fps_modes(void)
{
    g_auto(GStrv) list = get_modes();
    print_fps_modes(list);
}

void fps_modes_escaped(void)
{
    char mode[] = "fixed&<dynamic>";
    char *list[] = {mode, nullptr};
    print_fps_modes(list);
}

void profiles(void)
{
    print_profiles(get_profiles());
}

void profiles_empty(void)
{
    // A null name ends the table, so this one has no profiles. The level does not end it: the
    // table of profiles_other_table() has a named row with level 0.
    const ProfileEntry table[] = {{nullptr, 0}};
    print_profiles(table);
}

/* Levels in signed decimal, names escaped. */
void profiles_other_table(void)
{
    const ProfileEntry table[] = {
        {"low&high", G_MAXINT32}, {"<main>", -1}, {"'a'\"b\"", 0}, {nullptr, 0}};
    print_profiles(table);
}

void error_40(void)
{
    print_general_error(40);
}

void error_10(void)
{
    print_general_error(10);
}

void error_general(void)
{
    // -1 has no description of its own, so the document carries the general one.
    print_general_error(-1);
}

} // namespace

// A name is also used as a file name and as a GoogleTest parameter name, so it must be unique and
// hold only letters, digits and underscores.
const std::vector<DocumentCase> document_cases = {
    {"schema_versions", print_schema_versions},
    {"error_10", error_10},
    {"error_40", error_40},
    {"error_general", error_general},
    {"status_zero_channels", status_zero_channels},
    {"status_one_channel", status_one_channel},
    {"status_two_channels", status_two_channels},
    {"status_escaped", status_escaped},
    {"status_repaired", status_repaired},
    {"general_success", print_general_success},
    {"strengths", strengths},
    {"strengths_empty", strengths_empty},
    {"strengths_escaped", strengths_escaped},
    {"gop_modes", gop_modes},
    {"gop_modes_cut_short", gop_modes_cut_short},
    {"fps_modes", fps_modes},
    {"fps_modes_escaped", fps_modes_escaped},
    {"profiles", profiles},
    {"profiles_empty", profiles_empty},
    {"profiles_other_table", profiles_other_table},
};
