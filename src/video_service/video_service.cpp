/* Client of the video service "com.tamsel.Video1" on the system bus.
 *
 * The process holds one connection to the bus, taken by the first call
 * that needs it: the count read, every read of a channel and every Set go
 * over it, so a set that has started never needs a connection that the
 * bus could refuse. Reads go through proxies whose property caches are
 * filled by one GetAll when the proxy is made, and nothing else is asked of
 * the bus for them; the process runs no main loop, so a cache is never
 * refreshed. Channel proxies are kept for the
 * life of the process, one per channel read. Writes are synchronous Set
 * calls of the properties interface. Each call to the service is bounded
 * by the time left before the deadline the caller set. */
#include "video_service.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "video_service_contract.h"

namespace {

/* The proxy of each channel read so far, keyed by its number; never
 * released. A table rather than an array: a service may have any number of
 * channels, and only the channels read take room. */
GHashTable *channel_proxies;

/* The process's connection to the system bus, once taken (owned). */
GDBusConnection *bus;

/* When every call must have its answer (g_get_monotonic_time()), 0: none. */
gint64 call_deadline;

VideoServiceFailure last_failure = VIDEO_SERVICE_OK;

/* The format is fixed; text from the bus only ever enters as an argument. */
#define LOG_FAILURE(format, ...)                                                                   \
    syslog(LOG_ERR, "Error: %s[%d]%s(): " format, __FILE__, __LINE__, __func__, __VA_ARGS__)

/* The process's connection to the system bus (borrowed), or NULL. A closed
 * one is dropped, so the call after a bus restart connects anew. GIO would
 * end the process when the connection closes; here a bus that goes away
 * must turn into failure results instead. */
GDBusConnection *system_bus(GError **error)
{
    if (bus != nullptr && g_dbus_connection_is_closed(bus))
        g_clear_object(&bus);
    if (bus == nullptr) {
        bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, error);
        if (bus != nullptr)
            g_dbus_connection_set_exit_on_close(bus, FALSE);
    }
    return bus;
}

/* The timeout of the next call in milliseconds: -1 for GIO's default when
 * there is no deadline, 0 when it has passed, else the time left (rounded
 * up; G_MAXINT would mean no timeout at all). */
int call_timeout()
{
    if (call_deadline == 0)
        return -1;
    gint64 left = call_deadline - g_get_monotonic_time();
    if (left <= 0)
        return 0;
    gint64 ms = (left + 999) / 1000;
    return ms < G_MAXINT ? static_cast<int>(ms) : G_MAXINT - 1;
}

/* The cause of a failed call as GIO or the bus reported it. */
VideoServiceFailure failure_of(const GError *error)
{
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT))
        return VIDEO_SERVICE_TIMED_OUT;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED))
        return VIDEO_SERVICE_NO_CONNECTION;
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        return VIDEO_SERVICE_NOT_FOUND;
    return VIDEO_SERVICE_FAILED;
}

/* A properties call (method on path: Set) to the service over connection,
 * bounded by the deadline: the reply (owned), or NULL with *error set. Takes
 * the floating parameters. */
GVariant *call_service(GDBusConnection *connection, const char *path, const char *method,
                       GVariant *parameters, const GVariantType *reply_type, GError **error)
{
    int timeout = call_timeout();
    if (timeout == 0) {
        g_variant_unref(g_variant_ref_sink(parameters));
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT,
                            "Timeout was reached before the call was made");
        return nullptr;
    }
    return g_dbus_connection_call_sync(connection, VIDEO_SERVICE_NAME, path,
                                       VIDEO_SERVICE_PROPERTIES_INTERFACE, method, parameters,
                                       reply_type, G_DBUS_CALL_FLAGS_NONE, timeout, nullptr, error);
}

/* One GetAll of interface_name at object_path, addressed to the service's
 * name and bounded by the deadline: the reply (owned), whose sender is the
 * unique name of the service's process that answered, or NULL with the
 * cause noted. The bus starts the service first when it can, as for any
 * call to its name. */
GDBusMessage *get_all(GDBusConnection *connection, const char *object_path,
                      const char *interface_name)
{
    int timeout = call_timeout();
    if (timeout == 0) {
        last_failure = VIDEO_SERVICE_TIMED_OUT;
        return nullptr;
    }
    g_autoptr(GDBusMessage) call = g_dbus_message_new_method_call(
        VIDEO_SERVICE_NAME, object_path, VIDEO_SERVICE_PROPERTIES_INTERFACE, "GetAll");
    g_dbus_message_set_body(call, g_variant_new("(s)", interface_name));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusMessage) reply = g_dbus_connection_send_message_with_reply_sync(
        connection, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, timeout, nullptr, nullptr, &error);
    if (reply == nullptr || g_dbus_message_to_gerror(reply, &error)) {
        last_failure = failure_of(error);
        return nullptr;
    }
    GVariant *body = g_dbus_message_get_body(reply);
    if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(a{sv})")) ||
        g_dbus_message_get_sender(reply) == nullptr) {
        last_failure = VIDEO_SERVICE_FAILED;
        return nullptr;
    }
    return static_cast<GDBusMessage *>(g_steal_pointer(&reply));
}

/* A proxy with its properties loaded (owned), or NULL with the cause noted.
 * The properties come from one GetAll of the client's own, bounded by the
 * deadline; the proxy is then made on the unique name of the process that
 * answered it, so that GIO asks the bus daemon nothing: it neither starts
 * the service nor looks up or watches the owner of its name
 * (StartServiceByName and GetNameOwner for each proxy, a match rule), loads
 * nothing and subscribes to no signal, none of which a process without a
 * main loop would ever see change. */
GDBusProxy *new_proxy(const char *object_path, const char *interface_name)
{
    GDBusConnection *connection = system_bus(nullptr);
    if (connection == nullptr || g_dbus_connection_is_closed(connection)) {
        last_failure = VIDEO_SERVICE_NO_CONNECTION;
        return nullptr;
    }
    g_autoptr(GDBusMessage) reply = get_all(connection, object_path, interface_name);
    if (reply == nullptr)
        return nullptr;
    constexpr auto flags = static_cast<GDBusProxyFlags>(
        G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES | G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS |
        G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START | G_DBUS_PROXY_FLAGS_NO_MATCH_RULE);
    GDBusProxy *proxy =
        g_dbus_proxy_new_sync(connection, flags, nullptr, g_dbus_message_get_sender(reply),
                              object_path, interface_name, nullptr, nullptr);
    if (proxy == nullptr) {
        last_failure = VIDEO_SERVICE_FAILED;
        return nullptr;
    }
    g_autoptr(GVariant) properties = g_variant_get_child_value(g_dbus_message_get_body(reply), 0);
    GVariantIter iter;
    g_variant_iter_init(&iter, properties);
    const char *name = nullptr;
    GVariant *value = nullptr;
    while (g_variant_iter_loop(&iter, "{&sv}", &name, &value))
        g_dbus_proxy_set_cached_property(proxy, name, value);
    return proxy;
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

/* The channel number that camera is the decimal text of ("1", "40"), or -1.
 * "01" or "2x" name other objects, whose proxies must not stand in for
 * channel 1 or 2. */
int channel_number_of(const char *camera)
{
    if (!g_ascii_isdigit(camera[0]) || camera[0] == '0')
        return -1;
    char *end = nullptr;
    errno = 0;
    long number = strtol(camera, &end, 10);
    if (*end != '\0' || errno == ERANGE || number > G_MAXINT)
        return -1;
    return static_cast<int>(number);
}

/* The proxy of channel number, camera its text (borrowed, kept for the life
 * of the process), or NULL, logged, with the cause noted; a failed one is
 * tried again on the next read. */
GDBusProxy *channel_proxy(int number, const char *camera)
{
    if (channel_proxies == nullptr)
        channel_proxies = g_hash_table_new(nullptr, nullptr);
    auto *proxy =
        static_cast<GDBusProxy *>(g_hash_table_lookup(channel_proxies, GINT_TO_POINTER(number)));
    if (proxy != nullptr)
        return proxy;
    g_autofree char *path = channel_path(camera);
    proxy = get_proxy(path, VIDEO_SERVICE_CHANNEL_INTERFACE);
    if (proxy != nullptr)
        g_hash_table_insert(channel_proxies, GINT_TO_POINTER(number), proxy);
    return proxy;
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
    last_failure = VIDEO_SERVICE_OK;
    for (int channel = 1; channel <= count; channel++) {
        char camera[16];
        g_snprintf(camera, sizeof camera, "%d", channel);
        if (!set_channel_value(camera, value, property, type))
            return FALSE;
    }
    return TRUE;
}

} // namespace

VideoServiceFailure video_service_last_failure(void)
{
    return last_failure;
}

const char *video_service_failure_text(VideoServiceFailure failure)
{
    switch (failure) {
    case VIDEO_SERVICE_OK:
        return "nothing failed";
    case VIDEO_SERVICE_NO_CONNECTION:
        return "no connection to the system bus";
    case VIDEO_SERVICE_TIMED_OUT:
        return "the video service timed out";
    case VIDEO_SERVICE_NOT_FOUND:
        return "the video service is not on the bus";
    case VIDEO_SERVICE_INVALID:
        return "the video-service client refused the call";
    case VIDEO_SERVICE_FAILED:
        break;
    }
    return "the video service failed";
}

void video_service_set_deadline(gint64 end)
{
    call_deadline = end;
}

GDBusProxy *get_proxy(const char *object_path, const char *interface_name)
{
    last_failure = VIDEO_SERVICE_OK;
    GDBusProxy *proxy = new_proxy(object_path, interface_name);
    if (proxy == nullptr)
        LOG_FAILURE("Failed to get D-Bus proxy for %s.", object_path);
    return proxy;
}

int get_num_channels(void)
{
    g_autoptr(GDBusProxy) proxy = get_proxy(VIDEO_SERVICE_ROOT_PATH, VIDEO_SERVICE_ROOT_INTERFACE);
    if (proxy == nullptr)
        return -1;
    g_autoptr(GVariant) count = g_dbus_proxy_get_cached_property(proxy, VIDEO_SERVICE_NUM_CHANNELS);
    guint32 number = count != nullptr && g_variant_is_of_type(count, G_VARIANT_TYPE_UINT32)
                         ? g_variant_get_uint32(count)
                         : G_MAXUINT32;
    if (number > static_cast<guint32>(G_MAXINT)) {
        last_failure = VIDEO_SERVICE_FAILED;
        return -1;
    }
    return static_cast<int>(number);
}

char *get_channel_value(const char *camera, const char *property, GType type)
{
    /* A NULL argument or a text that is no channel number is this client's
     * own refusal. The preconditions spell NULL: their text is the warning
     * that GLib prints, which callers' logs are matched against. */
    last_failure = VIDEO_SERVICE_INVALID;
    g_return_val_if_fail(camera != NULL, nullptr);
    int number = channel_number_of(camera);
    if (number < 1)
        return nullptr;
    GDBusProxy *proxy = channel_proxy(number, camera);
    if (proxy == nullptr)
        return nullptr;
    last_failure = VIDEO_SERVICE_OK;
    g_autoptr(GVariant) value = g_dbus_proxy_get_cached_property(proxy, property);
    const GVariantType *wanted = type == G_TYPE_INT ? G_VARIANT_TYPE_INT32 : G_VARIANT_TYPE_STRING;
    if (value == nullptr || !g_variant_is_of_type(value, wanted)) {
        last_failure = VIDEO_SERVICE_FAILED;
        return nullptr;
    }
    if (type == G_TYPE_INT)
        return g_strdup_printf("%d", g_variant_get_int32(value));
    return g_variant_dup_string(value, nullptr);
}

gboolean set_channel_value(const char *camera, const char *value, const char *property, GType type)
{
    last_failure = VIDEO_SERVICE_INVALID;
    g_return_val_if_fail(camera != NULL, FALSE);
    g_return_val_if_fail(value != NULL, FALSE);
    g_autofree char *path = channel_path(camera);
    g_autoptr(GVariant) setting = setting_value(value, type);
    if (path == nullptr || setting == nullptr)
        return FALSE;

    g_autoptr(GError) error = nullptr;
    GDBusConnection *connection = system_bus(&error);
    if (connection == nullptr) {
        last_failure = VIDEO_SERVICE_NO_CONNECTION;
        LOG_FAILURE("Failed to get D-Bus connection: %s", message_of(error));
        return FALSE;
    }
    g_autoptr(GVariant) reply =
        call_service(connection, path, "Set",
                     g_variant_new("(ssv)", VIDEO_SERVICE_CHANNEL_INTERFACE, property, setting),
                     G_VARIANT_TYPE("()"), &error);
    if (reply == nullptr) {
        last_failure = failure_of(error);
        LOG_FAILURE("D-Bus call failed: %s", message_of(error));
        return FALSE;
    }
    last_failure = VIDEO_SERVICE_OK;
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
