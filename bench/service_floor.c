/* The floor of the requests that talk to the video service: the least a
 * status or settings answer can cost, a C program over GIO that does the
 * same bus work directly and prints the same document.
 *
 *   service_floor status   one connection, one Get of NumChannels, one
 *                          GetAll per channel; the status of every channel
 *   service_floor set V    one connection, one Get of NumChannels, one Set
 *                          of BStrength to V per channel; general success
 *
 * The system bus is $DBUS_SYSTEM_BUS_ADDRESS, as for the programs. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gio/gio.h>
#include <glib/gprintf.h>

#include "floor.h"

/* Makes blocking calls to a service on the system bus and prints one XML document built from the
   replies. main opens the connection, reads the channel count and passes both to the function for
   the chosen mode. Bus work goes through call, and a mode prints only after its last call has
   succeeded, so a failed call leaves standard output empty and shows only in the exit status. */
#define SERVICE "com.tamsel.Video1"
#define ROOT_PATH "/com/tamsel/Video1"
#define CHANNEL_INTERFACE "com.tamsel.Video1.Channel"
#define PROPERTIES "org.freedesktop.DBus.Properties"

/* The first entry carries its own newline and print_lines adds another, which gives the empty line
   that ends the CGI header. */
static const char *const opening[] = {
    "Content-Type: text/xml; charset=utf-8\n",
    FLOOR_XML_DECLARATION,
    FLOOR_ROOT_START_TAG,
    "<Success>",
};

/* Row order is the order of elements within a Status block, and set_every pairs rows with
   every_value by index, so both tables must change together. */
static const struct {
    const char *property;
    const char *element;
} settings[] = {
    {"BStrength", "Strength"},         {"BGopMode", "GopMode"}, {"BMaxGopLength", "MaxGopLength"},
    {"BFpsMode", "FpsMode"},           {"BMinFps", "MinFps"},   {"BProfile", "Profile"},
    {"BProfileLevel", "ProfileLevel"},
};

/* The value set-every writes to each setting, in the order of settings[]. */
static const char *const every_value[] = {"30",   "dynamic", "120", "dynamic",
                                          "25/2", "storage", "1"};

/* Returns a reply the caller must unref, or NULL on failure. No error details are kept. A reply
   whose type differs from reply_type also counts as a failure, so callers can unpack without
   checking the type again. */
static GVariant *call(GDBusConnection *bus, const char *path, const char *method,
                      GVariant *parameters, const char *reply_type)
{
    return g_dbus_connection_call_sync(bus, SERVICE, path, PROPERTIES, method, parameters,
                                       G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, -1, NULL,
                                       NULL);
}

/* Returns -1 when the call fails, which main tells apart from a valid count of 0. */
static int channel_count(GDBusConnection *bus)
{
    GVariant *reply =
        call(bus, ROOT_PATH, "Get", g_variant_new("(ss)", SERVICE, "NumChannels"), "(v)");
    if (reply == NULL)
        return -1;
    GVariant *value = NULL;
    /* Unpacking "v" hands out a new reference to the inner value, so value and reply are each
       released. */
    g_variant_get(reply, "(v)", &value);
    int count = (int)g_variant_get_uint32(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return count;
}

static void print_lines(const char *const *lines, size_t n)
{
    for (size_t i = 0; i < n; i++)
        g_printf("%s\n", lines[i]);
}

/* The value's own type picks the format: int32 prints as a number, and anything else is read as a
   string. */
static void print_value(const char *element, GVariant *value)
{
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
        g_printf("<%s>%d</%s>\n", element, g_variant_get_int32(value), element);
    else
        g_printf("<%s>%s</%s>\n", element, g_variant_get_string(value, NULL), element);
}

/* Channels are numbered from 1 and slots from 0, so the reply of Channel/1 sits in all[0]. With a
   count of 0 the document has no Status block. */
static int status(GDBusConnection *bus, int count)
{
    GVariant **all = g_new0(GVariant *, count + 1);
    for (int n = 1; n <= count; n++) {
        char path[64];
        g_snprintf(path, sizeof path, ROOT_PATH "/Channel/%d", n);
        all[n - 1] = call(bus, path, "GetAll", g_variant_new("(s)", CHANNEL_INTERFACE), "(a{sv})");
        if (all[n - 1] == NULL)
            return 1;
    }
    print_lines(opening, G_N_ELEMENTS(opening));
    g_printf("<GetStatusSuccess>\n");
    for (int n = 1; n <= count; n++) {
        /* The reply is a one-element tuple, and its child 0 is the property dictionary. */
        GVariant *properties = g_variant_get_child_value(all[n - 1], 0);
        g_printf("<Status>\n<Channel>%d</Channel>\n", n);
        for (size_t i = 0; i < G_N_ELEMENTS(settings); i++) {
            /* A NULL type accepts whatever type the property holds, leaving the choice of format
               to print_value. */
            GVariant *value = g_variant_lookup_value(properties, settings[i].property, NULL);
            print_value(settings[i].element, value);
            g_variant_unref(value);
        }
        g_printf("</Status>\n");
        g_variant_unref(properties);
        g_variant_unref(all[n - 1]);
    }
    g_free(all);
    g_printf("</GetStatusSuccess>\n</Success>\n</BrenvoResponse>\n");
    fflush(stdout);
    return 0;
}

/* Takes over a floating value, since g_variant_new sinks it into the parameters. Returns 0 on
   success and 1 on failure. */
static int set_one(GDBusConnection *bus, int channel, const char *property, GVariant *value)
{
    char path[64];
    g_snprintf(path, sizeof path, ROOT_PATH "/Channel/%d", channel);
    GVariant *reply =
        call(bus, path, "Set", g_variant_new("(ssv)", CHANNEL_INTERFACE, property, value), "()");
    if (reply == NULL)
        return 1;
    g_variant_unref(reply);
    return 0;
}

static void print_success(void)
{
    print_lines(opening, G_N_ELEMENTS(opening));
    g_printf("<GeneralSuccess/>\n</Success>\n</BrenvoResponse>\n");
    fflush(stdout);
}

/* Stops at the first failed channel; channels before it have already been set and are not
   restored. */
static int set(GDBusConnection *bus, int count, const char *value)
{
    for (int n = 1; n <= count; n++) {
        if (set_one(bus, n, "BStrength", g_variant_new_string(value)) != 0)
            return 1;
    }
    print_success();
    return 0;
}

/* Writes one setting to every channel before moving to the next, so 2 channels take 7 * 2 = 14 Set
   calls. */
static int set_every(GDBusConnection *bus, int count)
{
    for (size_t i = 0; i < G_N_ELEMENTS(settings); i++) {
        const char *property = settings[i].property;
        /* The two integer settings go as D-Bus i, the others as s. */
        gboolean integer =
            strcmp(property, "BMaxGopLength") == 0 || strcmp(property, "BProfileLevel") == 0;
        for (int n = 1; n <= count; n++) {
            /* Built anew for each channel because set_one consumes it. Row 2 sends the int32 120,
               while row 4 sends the string "25/2". */
            GVariant *value = integer ? g_variant_new_int32(atoi(every_value[i]))
                                      : g_variant_new_string(every_value[i]);
            if (set_one(bus, n, property, value) != 0)
                return 1;
        }
    }
    print_success();
    return 0;
}

int main(int argc, char **argv)
{
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, NULL, NULL);
    int count = bus != NULL ? channel_count(bus) : -1;
    /* Stays 2 when there is no connection, no channel count or no matching arguments; a failed
       call within a mode gives 1. */
    int result = 2;
    if (count >= 0 && argc == 2 && strcmp(argv[1], "status") == 0)
        result = status(bus, count);
    else if (count >= 0 && argc == 3 && strcmp(argv[1], "set") == 0)
        result = set(bus, count, argv[2]);
    else if (count >= 0 && argc == 2 && strcmp(argv[1], "set-every") == 0)
        result = set_every(bus, count);
    if (bus != NULL)
        g_object_unref(bus);
    return result;
}
