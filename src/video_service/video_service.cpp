/* Client of the video service "com.tamsel.Video1" on the system bus.
 *
 * Reads go through proxies whose property caches are filled when the proxy
 * is made; the process runs no main loop, so a cache is never refreshed.
 * Channel proxies are kept for the life of the process, one slot per channel
 * number. Writes are synchronous Set calls of the properties interface. */
#include "video_service.h"

#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "video_service_contract.h"

namespace {

constexpr int PROXY_SLOTS = 32;

/* Slot n - 1 holds the proxy of channel n once it was read; never released. */
GDBusProxy *channel_proxies[PROXY_SLOTS];

/* The format is fixed; text from the bus only ever enters as an argument. */
#define LOG_FAILURE(format, ...)                                                                   \
    syslog(LOG_ERR, "Error: %s[%d]%s(): " format, __FILE__, __LINE__, __func__, __VA_ARGS__)

/* The shared system-bus connection (a new reference), or NULL. GIO would end
 * the process when it closes; here a bus that goes away must turn into
 * failure results instead. */
GDBusConnection *system_bus(GError **error)
{
    GDBusConnection *connection = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, error);
    if (connection != nullptr)
        g_dbus_connection_set_exit_on_close(connection, FALSE);
    return connection;
}

/* The object path of a channel (to g_free), or NULL when the channel text is
 * not one non-empty path element: anything else would address another
 * object, or be refused by GIO before the call. */
char *channel_path(const char *camera)
{
    if (camera[0] == '\0' || strchr(camera, '/') != nullptr)
        return nullptr;
    g_autofree char *path = g_strconcat(VIDEO_SERVICE_CHANNEL_PATH_PREFIX, camera, nullptr);
    return g_variant_is_object_path(path) ? static_cast<char *>(g_steal_pointer(&path)) : nullptr;
}

/* The proxy slot of a channel, or -1. Only the channel's own decimal text
 * ("1" .. "32") has a slot: "01" or "2x" name other objects, whose proxies
 * must not stand in for channel 1 or 2. */
int channel_slot(const char *camera)
{
    char *end = nullptr;
    long number = strtol(camera, &end, 10);
    if (!g_ascii_isdigit(camera[0]) || camera[0] == '0' || *end != '\0' || number > PROXY_SLOTS)
        return -1;
    return static_cast<int>(number) - 1;
}

/* A value of the given setting type (owned), or NULL when the text is no
 * such value: no number, one outside the 32-bit range (it would wrap), or a
 * string that is not UTF-8 (D-Bus strings must be). Text after a number is
 * ignored. */
GVariant *setting_value(const char *text, GType type)
{
    if (type != G_TYPE_INT) {
        if (!g_utf8_validate(text, -1, nullptr))
            return nullptr;
        return g_variant_ref_sink(g_variant_new_string(text));
    }
    char *end = nullptr;
    gint64 number = g_ascii_strtoll(text, &end, 10);
    if (end == text || number < G_MININT32 || number > G_MAXINT32)
        return nullptr;
    return g_variant_ref_sink(g_variant_new_int32(static_cast<gint32>(number)));
}

const char *message_of(const GError *error)
{
    return error != nullptr ? error->message : "unknown error";
}

gboolean set_all_channels(const char *value, int count, const char *property, GType type)
{
    for (int channel = 1; channel <= count; channel++) {
        char camera[16];
        g_snprintf(camera, sizeof camera, "%d", channel);
        if (!set_channel_value(camera, value, property, type))
            return FALSE;
    }
    return TRUE;
}

} // namespace

GDBusProxy *get_proxy(const char *object_path, const char *interface_name)
{
    g_autoptr(GDBusConnection) connection = system_bus(nullptr);
    g_autoptr(GDBusProxy) proxy = nullptr;
    /* On a closed connection GIO would only warn about each signal match.
     * The properties are loaded at creation; the object's own signals are
     * not subscribed to: with no main loop in the process they would never
     * be delivered, and each subscription costs a bus message. */
    if (connection != nullptr && !g_dbus_connection_is_closed(connection))
        proxy = g_dbus_proxy_new_sync(connection, G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS,
                                      nullptr, VIDEO_SERVICE_NAME, object_path, interface_name,
                                      nullptr, nullptr);
    /* For a name that nobody owns GIO still makes a proxy, with nothing
     * cached: the service is absent, which is a failure here. */
    g_autofree char *owner = proxy ? g_dbus_proxy_get_name_owner(proxy) : nullptr;
    if (owner == nullptr) {
        LOG_FAILURE("Failed to get D-Bus proxy for %s.", object_path);
        return nullptr;
    }
    return static_cast<GDBusProxy *>(g_steal_pointer(&proxy));
}

int get_num_channels(void)
{
    g_autoptr(GDBusProxy) proxy = get_proxy(VIDEO_SERVICE_ROOT_PATH, VIDEO_SERVICE_ROOT_INTERFACE);
    if (proxy == nullptr)
        return -1;
    g_autoptr(GVariant) count = g_dbus_proxy_get_cached_property(proxy, VIDEO_SERVICE_NUM_CHANNELS);
    if (count == nullptr || !g_variant_is_of_type(count, G_VARIANT_TYPE_UINT32))
        return -1;
    guint32 number = g_variant_get_uint32(count);
    return number <= static_cast<guint32>(G_MAXINT) ? static_cast<int>(number) : -1;
}

char *get_channel_value(const char *camera, const char *property, GType type)
{
    g_return_val_if_fail(camera != nullptr, nullptr);
    int slot = channel_slot(camera);
    if (slot < 0)
        return nullptr;
    if (channel_proxies[slot] == nullptr) {
        g_autofree char *path = channel_path(camera);
        channel_proxies[slot] = get_proxy(path, VIDEO_SERVICE_CHANNEL_INTERFACE);
        if (channel_proxies[slot] == nullptr)
            return nullptr;
    }
    g_autoptr(GVariant) value = g_dbus_proxy_get_cached_property(channel_proxies[slot], property);
    if (value == nullptr)
        return nullptr;
    if (type == G_TYPE_INT)
        return g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)
                   ? g_strdup_printf("%d", g_variant_get_int32(value))
                   : nullptr;
    return g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_dup_string(value, nullptr)
                                                              : nullptr;
}

gboolean set_channel_value(const char *camera, const char *value, const char *property, GType type)
{
    g_return_val_if_fail(camera != nullptr, FALSE);
    g_return_val_if_fail(value != nullptr, FALSE);
    g_autofree char *path = channel_path(camera);
    g_autoptr(GVariant) setting = setting_value(value, type);
    if (path == nullptr || setting == nullptr)
        return FALSE;

    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) connection = system_bus(&error);
    if (connection == nullptr) {
        LOG_FAILURE("Failed to get D-Bus connection: %s", message_of(error));
        return FALSE;
    }
    /* Timeout -1: GIO's default (25 s); the service answers a Set at once. */
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection, VIDEO_SERVICE_NAME, path, VIDEO_SERVICE_PROPERTIES_INTERFACE, "Set",
        g_variant_new("(ssv)", VIDEO_SERVICE_CHANNEL_INTERFACE, property, setting),
        G_VARIANT_TYPE("()"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
        LOG_FAILURE("D-Bus call failed: %s", message_of(error));
        return FALSE;
    }
    return TRUE;
}

namespace {

/* The client's type of a setting of D-Bus type "i" or "s". */
constexpr GType setting_type(const char *dbus_type)
{
    return dbus_type[0] == 'i' ? G_TYPE_INT : G_TYPE_STRING;
}

} // namespace

#define DEFINE_SETTING(name, property, dbus_type)                                                  \
    gboolean set_##name(const char *value, const char *camera)                                     \
    {                                                                                              \
        return set_channel_value(camera, value, property, setting_type(dbus_type));                \
    }                                                                                              \
    gboolean set_##name##_all_channels(const char *value, int count)                               \
    {                                                                                              \
        return set_all_channels(value, count, property, setting_type(dbus_type));                  \
    }                                                                                              \
    char *get_##name(const char *camera)                                                           \
    {                                                                                              \
        return get_channel_value(camera, property, setting_type(dbus_type));                       \
    }

VIDEO_SERVICE_SETTINGS(DEFINE_SETTING)
