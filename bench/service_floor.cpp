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

int set(GDBusConnection *bus, int count, const char *value)
{
    for (int n = 1; n <= count; n++) {
        char path[64];
        g_snprintf(path, sizeof path, VIDEO_SERVICE_CHANNEL_PATH_PREFIX "%d", n);
        g_autoptr(GVariant) reply = call(bus, path, "Set",
                                         g_variant_new("(ssv)", VIDEO_SERVICE_CHANNEL_INTERFACE,
                                                       strength, g_variant_new_string(value)),
                                         "()");
        if (reply == nullptr)
            return 1;
    }
    print_lines(opening, G_N_ELEMENTS(opening));
    g_printf("<GeneralSuccess/>\n</Success>\n</BrenvoResponse>\n");
    fflush(stdout);
    return 0;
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
    return 2;
}
