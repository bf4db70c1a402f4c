/* The floor of the requests that talk to the video service: the least a
 * status or settings answer can cost, a program over GIO that does the
 * same bus work directly and prints the same document (C++ without its
 * runtime, linked as C, as the programs are).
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
#include "video_service_contract.h"

namespace {

const char *const opening[] = {
    "Content-Type: text/xml; charset=utf-8\n",
    FLOOR_XML_DECLARATION,
    FLOOR_ROOT_START_TAG,
    "<Success>",
};

/* The settings' properties in the order of the status block; each
 * element of the block is its property's name without the B. */
#define FLOOR_PROPERTY(name, property, type) property,
const char *const properties[] = {VIDEO_SERVICE_SETTINGS(FLOOR_PROPERTY)};
#undef FLOOR_PROPERTY

/* Each property's D-Bus type, in the same order. */
#define FLOOR_TYPE(name, property, type) type,
const char *const types[] = {VIDEO_SERVICE_SETTINGS(FLOOR_TYPE)};
#undef FLOOR_TYPE

/* The value set-every writes to each setting, in the same order. */
const char *const every_value[] = {"30", "dynamic", "120", "dynamic", "25/2", "storage", "1"};
static_assert(G_N_ELEMENTS(every_value) == G_N_ELEMENTS(properties), "one value per setting");

/* The strength's property, the one a set writes. */
const char *const strength = properties[0];

GVariant *call(GDBusConnection *bus, const char *path, const char *method, GVariant *parameters,
               const char *reply_type)
{
    return g_dbus_connection_call_sync(
        bus, VIDEO_SERVICE_NAME, path, VIDEO_SERVICE_PROPERTIES_INTERFACE, method, parameters,
        G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
}

int channel_count(GDBusConnection *bus)
{
    g_autoptr(GVariant) reply = call(
        bus, VIDEO_SERVICE_ROOT_PATH, "Get",
        g_variant_new("(ss)", VIDEO_SERVICE_ROOT_INTERFACE, VIDEO_SERVICE_NUM_CHANNELS), "(v)");
    if (reply == nullptr)
        return -1;
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(reply, "(v)", &value);
    return static_cast<int>(g_variant_get_uint32(value));
}

void print_lines(const char *const *lines, size_t n)
{
    for (size_t i = 0; i < n; i++)
        g_printf("%s\n", lines[i]);
}

void print_value(const char *element, GVariant *value)
{
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
        g_printf("<%s>%d</%s>\n", element, g_variant_get_int32(value), element);
    else
        g_printf("<%s>%s</%s>\n", element, g_variant_get_string(value, nullptr), element);
}

void print_channel(int n, GVariant *all)
{
    g_autoptr(GVariant) values = g_variant_get_child_value(all, 0);
    g_printf("<Status>\n<Channel>%d</Channel>\n", n);
    for (const char *property : properties) {
        g_autoptr(GVariant) value = g_variant_lookup_value(values, property, nullptr);
        print_value(property + 1, value);
    }
    g_printf("</Status>\n");
}

int status(GDBusConnection *bus, int count)
{
    g_autoptr(GPtrArray) all =
        g_ptr_array_new_with_free_func(reinterpret_cast<GDestroyNotify>(g_variant_unref));
    for (int n = 1; n <= count; n++) {
        char path[64];
        g_snprintf(path, sizeof path, VIDEO_SERVICE_CHANNEL_PATH_PREFIX "%d", n);
        GVariant *reply = call(bus, path, "GetAll",
                               g_variant_new("(s)", VIDEO_SERVICE_CHANNEL_INTERFACE), "(a{sv})");
        if (reply == nullptr)
            return 1;
        g_ptr_array_add(all, reply);
    }
    print_lines(opening, G_N_ELEMENTS(opening));
    g_printf("<GetStatusSuccess>\n");
    for (guint n = 1; n <= all->len; n++)
        print_channel(static_cast<int>(n), static_cast<GVariant *>(g_ptr_array_index(all, n - 1)));
    g_printf("</GetStatusSuccess>\n</Success>\n</BrenvoResponse>\n");
    fflush(stdout);
    return 0;
}

bool set_one(GDBusConnection *bus, int channel, const char *property, GVariant *value)
{
    char path[64];
    g_snprintf(path, sizeof path, VIDEO_SERVICE_CHANNEL_PATH_PREFIX "%d", channel);
    g_autoptr(GVariant) reply =
        call(bus, path, "Set",
             g_variant_new("(ssv)", VIDEO_SERVICE_CHANNEL_INTERFACE, property, value), "()");
    return reply != nullptr;
}

int print_success()
{
    print_lines(opening, G_N_ELEMENTS(opening));
    g_printf("<GeneralSuccess/>\n</Success>\n</BrenvoResponse>\n");
    fflush(stdout);
    return 0;
}

int set(GDBusConnection *bus, int count, const char *value)
{
    for (int n = 1; n <= count; n++) {
        if (!set_one(bus, n, strength, g_variant_new_string(value)))
            return 1;
    }
    return print_success();
}

int set_every(GDBusConnection *bus, int count)
{
    for (size_t i = 0; i < G_N_ELEMENTS(properties); i++) {
        bool integer = strcmp(types[i], "i") == 0;
        for (int n = 1; n <= count; n++) {
            GVariant *value = integer ? g_variant_new_int32(atoi(every_value[i]))
                                      : g_variant_new_string(every_value[i]);
            if (!set_one(bus, n, properties[i], value))
                return 1;
        }
    }
    return print_success();
}

} // namespace

int main(int argc, char **argv)
{
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    int count = bus != nullptr ? channel_count(bus) : -1;
    if (count >= 0 && argc == 2 && strcmp(argv[1], "status") == 0)
        return status(bus, count);
    if (count >= 0 && argc == 3 && strcmp(argv[1], "set") == 0)
        return set(bus, count, argv[2]);
    if (count >= 0 && argc == 2 && strcmp(argv[1], "set-every") == 0)
        return set_every(bus, count);
    return 2;
}
