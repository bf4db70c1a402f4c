/* A stand-in for the video service: owns "com.tamsel.Video1" on the bus at a
 * given address and exports the root object (NumChannels) and one object per
 * channel with the seven Brenvo settings. Properties are served by GDBus's
 * registered-object support (Get, GetAll, Set of org.freedesktop.DBus.Properties,
 * with type and name checks); a message filter records and delays calls.
 *
 * It is a test double, not part of the product: options make it misbehave in
 * the ways the client must survive. With --state it keeps the settings in a
 * file, so that a restart (of it, or of the bus) keeps what was set. */
#include <gio/gio.h>
#include <glib-unix.h>

#include <signal.h>
#include <stdio.h>

#include <array>
#include <iterator>
#include <vector>

#include "video_service_contract.h"

namespace {

/* What every channel holds at start, by the setting's name in the
 * contract. */
namespace initial {
constexpr char strength[] = "off";
constexpr char gop_mode[] = "fixed";
constexpr char max_gop_length[] = "60";
constexpr char fps_mode[] = "fixed";
constexpr char min_fps[] = "25";
constexpr char profile[] = "classic";
constexpr char profile_level[] = "1";
} // namespace initial

struct Setting {
    const char *name;
    const char *type; /* D-Bus type */
    const char *initial;
};

#define SIMULATED_SETTING(name, property, type) Setting{property, type, initial::name},
constexpr Setting SETTINGS[] = {VIDEO_SERVICE_SETTINGS(SIMULATED_SETTING)};
#undef SIMULATED_SETTING

using ChannelValues = std::array<GVariant *, std::size(SETTINGS)>; /* (owned) */

struct Options {
    char *address = nullptr;
    int channels = 4;
    gboolean no_num_channels = FALSE;
    char *wrong_type = nullptr;
    int fail_writes = 0;
    int fail_reads = 0;
    int fail_root_reads = 0;
    int delay_ms = 0;
    int leave_after = 0;
    char *record = nullptr;
    char *state = nullptr;
};

struct Service {
    Options options;
    FILE *record = nullptr; /* written from GDBus's worker thread only */
    GMainLoop *loop = nullptr;
    std::vector<ChannelValues> channels;
    std::vector<guint> registrations;
    int status = 0;
    int root_reads = 0; /* counted on GDBus's worker thread only */
    int answered = 0;   /* property calls, counted on GDBus's worker thread only */
    gboolean left = FALSE;
};

Service service;

/* The D-Bus type a property is exported with: its own, or the other one when
 * --wrong-type names it (s <-> i, NumChannels as i). */
const char *exported_type(const char *name, const char *type)
{
    if (g_strcmp0(name, service.options.wrong_type) != 0)
        return type;
    return g_strcmp0(type, "s") == 0 ? "i" : "s";
}

GVariant *value_of_type(const char *type, const char *text)
{
    if (g_strcmp0(type, "s") == 0)
        return g_variant_ref_sink(g_variant_new_string(text));
    return g_variant_ref_sink(
        g_variant_new_int32(static_cast<gint32>(g_ascii_strtoll(text, nullptr, 10))));
}

int setting_index(const char *name)
{
    for (size_t i = 0; i < std::size(SETTINGS); i++)
        if (g_strcmp0(SETTINGS[i].name, name) == 0)
            return static_cast<int>(i);
    return -1;
}

const char *type_name(const GVariantType *type)
{
    if (g_variant_type_equal(type, G_VARIANT_TYPE_INT32))
        return "int32";
    if (g_variant_type_equal(type, G_VARIANT_TYPE_UINT32))
        return "uint32";
    if (g_variant_type_equal(type, G_VARIANT_TYPE_STRING))
        return "string";
    return g_variant_type_peek_string(type);
}

/* One line per Set and GetAll, flushed so a test reads it as soon as the
 * caller has its reply. */
void record_call(GDBusMessage *message)
{
    const char *member = g_dbus_message_get_member(message);
    GVariant *body = g_dbus_message_get_body(message);
    const char *path = g_dbus_message_get_path(message);
    if (g_strcmp0(member, "Set") == 0 && body &&
        g_variant_is_of_type(body, G_VARIANT_TYPE("(ssv)"))) {
        const char *interface = nullptr;
        const char *property = nullptr;
        g_autoptr(GVariant) value = nullptr;
        g_variant_get(body, "(&s&sv)", &interface, &property, &value);
        g_autofree char *text = g_variant_print(value, FALSE);
        fprintf(service.record, "Set %s %s %s %s %s\n", path, interface, property,
                type_name(g_variant_get_type(value)), text);
    } else if (g_strcmp0(member, "GetAll") == 0 && body &&
               g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
        const char *interface = nullptr;
        g_variant_get(body, "(&s)", &interface);
        fprintf(service.record, "GetAll %s %s\n", path, interface);
    }
    fflush(service.record);
}

/* Whether a properties read (Get, GetAll) at path is to fail: every read
 * of channel --fail-reads, one read of the root object in --fail-root-reads. */
bool read_fails(const char *path)
{
    const Options &o = service.options;
    if (g_strcmp0(path, VIDEO_SERVICE_ROOT_PATH) == 0)
        return o.fail_root_reads > 0 && ++service.root_reads % o.fail_root_reads == 0;
    if (o.fail_reads <= 0)
        return false;
    g_autofree char *failing =
        g_strdup_printf("%s%d", VIDEO_SERVICE_CHANNEL_PATH_PREFIX, o.fail_reads);
    return g_strcmp0(path, failing) == 0;
}

/* The call under a member name no object has: GDBus answers it with the
 * D-Bus error UnknownMethod, as a service that fails would answer. */
GDBusMessage *refused(GDBusMessage *message)
{
    GDBusMessage *copy = g_dbus_message_copy(message, nullptr);
    g_object_unref(message);
    if (copy != nullptr)
        g_dbus_message_set_member(copy, "Refused");
    return copy;
}

/* Gives up the service's name, as a service does that leaves the bus while
 * a client is in the middle of its calls. Sent from the worker thread
 * before the call being received is answered: the bus handles a
 * connection's messages in order, so the caller has its answer only once
 * nobody owns the name. */
void leave_bus(GDBusConnection *connection)
{
    g_autoptr(GDBusMessage) release = g_dbus_message_new_method_call(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName");
    g_dbus_message_set_body(release, g_variant_new("(s)", VIDEO_SERVICE_NAME));
    g_dbus_message_set_flags(release, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
    g_atomic_int_set(&service.left, TRUE);
    g_dbus_connection_send_message(connection, release, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                   nullptr);
}

GDBusMessage *on_message(GDBusConnection *connection, GDBusMessage *message, gboolean incoming,
                         gpointer)
{
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
        return message;
    bool properties =
        g_strcmp0(g_dbus_message_get_interface(message), VIDEO_SERVICE_PROPERTIES_INTERFACE) == 0;
    if (service.record && properties)
        record_call(message);
    if (properties && ++service.answered == service.options.leave_after)
        leave_bus(connection);
    /* Holding the worker thread holds every reply back. */
    if (service.options.delay_ms > 0)
        g_usleep(static_cast<gulong>(service.options.delay_ms) * 1000);
    const char *member = g_dbus_message_get_member(message);
    bool read = g_strcmp0(member, "Get") == 0 || g_strcmp0(member, "GetAll") == 0;
    if (properties && read && read_fails(g_dbus_message_get_path(message)))
        return refused(message);
    return message;
}

/* user_data is the channel number, 0 for the root object. */
GVariant *get_property(GDBusConnection *, const char *, const char *, const char *,
                       const char *property, GError **error, gpointer user_data)
{
    int channel = GPOINTER_TO_INT(user_data);
    if (channel == 0) {
        if (g_strcmp0(exported_type(VIDEO_SERVICE_NUM_CHANNELS, VIDEO_SERVICE_NUM_CHANNELS_TYPE),
                      "u") == 0)
            return g_variant_new_uint32(static_cast<guint32>(service.options.channels));
        return g_variant_new_int32(service.options.channels);
    }
    int index = setting_index(property);
    if (index < 0) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
        return nullptr;
    }
    return g_variant_ref(service.channels[channel - 1][index]);
}

void emit_changed(GDBusConnection *connection, const char *path, const char *property,
                  GVariant *value)
{
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&changed, "{sv}", property, value);
    const char *invalidated[] = {nullptr};
    g_dbus_connection_emit_signal(
        connection, nullptr, path, VIDEO_SERVICE_PROPERTIES_INTERFACE, "PropertiesChanged",
        g_variant_new("(sa{sv}^as)", VIDEO_SERVICE_CHANNEL_INTERFACE, &changed, invalidated),
        nullptr);
}

/* The settings as the state file holds them: a key file with a group per
 * channel ("Channel 1") and a key per property, each value in GVariant text
 * form ('off', 60). */
char *state_text()
{
    g_autoptr(GKeyFile) file = g_key_file_new();
    for (size_t n = 0; n < service.channels.size(); n++) {
        g_autofree char *group = g_strdup_printf("Channel %zu", n + 1);
        for (size_t i = 0; i < std::size(SETTINGS); i++) {
            g_autofree char *value = g_variant_print(service.channels[n][i], FALSE);
            g_key_file_set_string(file, group, SETTINGS[i].name, value);
        }
    }
    return g_key_file_to_data(file, nullptr, nullptr);
}

/* Writes the state file whole: a new file renamed over the old one, so that
 * a reader or a restart never finds half of it. */
bool save_state(GError **error)
{
    if (service.options.state == nullptr)
        return true;
    g_autofree char *text = state_text();
    return g_file_set_contents(service.options.state, text, -1, error);
}

/* Takes the values of the state file, when there is one: those of channels
 * and properties this service has, of the type it exports them with; the
 * others keep their initial values. A file that cannot be read is reported
 * and the initial values stay. */
void load_state()
{
    const char *path = service.options.state;
    g_autoptr(GKeyFile) file = g_key_file_new();
    g_autoptr(GError) error = nullptr;
    if (path == nullptr || !g_file_test(path, G_FILE_TEST_EXISTS))
        return;
    if (!g_key_file_load_from_file(file, path, G_KEY_FILE_NONE, &error)) {
        g_printerr("video-service-sim: ignoring %s: %s\n", path, error->message);
        return;
    }
    for (size_t n = 0; n < service.channels.size(); n++) {
        g_autofree char *group = g_strdup_printf("Channel %zu", n + 1);
        for (size_t i = 0; i < std::size(SETTINGS); i++) {
            g_autofree char *text = g_key_file_get_string(file, group, SETTINGS[i].name, nullptr);
            const char *type = exported_type(SETTINGS[i].name, SETTINGS[i].type);
            GVariant *value =
                text ? g_variant_parse(G_VARIANT_TYPE(type), text, nullptr, nullptr, nullptr)
                     : nullptr;
            if (value == nullptr)
                continue;
            g_variant_unref(service.channels[n][i]);
            service.channels[n][i] = g_variant_ref_sink(value);
        }
    }
}

/* GDBus has already refused unknown properties and values of the wrong type.
 * With a state file, a value is taken only once the file holds it. */
gboolean set_property(GDBusConnection *connection, const char *, const char *path, const char *,
                      const char *property, GVariant *value, GError **error, gpointer user_data)
{
    int channel = GPOINTER_TO_INT(user_data);
    if (channel == service.options.fail_writes) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "Writes to channel %d are refused",
                    channel);
        return FALSE;
    }
    GVariant *&slot = service.channels[channel - 1][setting_index(property)];
    GVariant *previous = slot;
    slot = g_variant_ref(value);
    g_autoptr(GError) failure = nullptr;
    if (!save_state(&failure)) {
        g_variant_unref(slot);
        slot = previous;
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "Cannot keep the value: %s",
                    failure->message);
        return FALSE;
    }
    g_variant_unref(previous);
    emit_changed(connection, path, property, value);
    return TRUE;
}

constexpr GDBusInterfaceVTable VTABLE = {nullptr, get_property, set_property, {nullptr}};

GDBusNodeInfo *root_node()
{
    g_autoptr(GString) xml = g_string_new("<node><interface name='");
    g_string_append_printf(xml, "%s'>", VIDEO_SERVICE_ROOT_INTERFACE);
    if (!service.options.no_num_channels)
        g_string_append_printf(
            xml, "<property name='%s' type='%s' access='read'/>", VIDEO_SERVICE_NUM_CHANNELS,
            exported_type(VIDEO_SERVICE_NUM_CHANNELS, VIDEO_SERVICE_NUM_CHANNELS_TYPE));
    g_string_append(xml, "</interface></node>");
    return g_dbus_node_info_new_for_xml(xml->str, nullptr);
}

GDBusNodeInfo *channel_node()
{
    g_autoptr(GString) xml = g_string_new("<node><interface name='");
    g_string_append_printf(xml, "%s'>", VIDEO_SERVICE_CHANNEL_INTERFACE);
    for (const Setting &setting : SETTINGS)
        g_string_append_printf(xml, "<property name='%s' type='%s' access='readwrite'/>",
                               setting.name, exported_type(setting.name, setting.type));
    g_string_append(xml, "</interface></node>");
    return g_dbus_node_info_new_for_xml(xml->str, nullptr);
}

void fill_channels()
{
    service.channels.resize(static_cast<size_t>(service.options.channels));
    for (ChannelValues &values : service.channels)
        for (size_t i = 0; i < std::size(SETTINGS); i++)
            values[i] = value_of_type(exported_type(SETTINGS[i].name, SETTINGS[i].type),
                                      SETTINGS[i].initial);
}

bool register_objects(GDBusConnection *connection, GError **error)
{
    g_autoptr(GDBusNodeInfo) root = root_node();
    g_autoptr(GDBusNodeInfo) channel = channel_node();
    guint id =
        g_dbus_connection_register_object(connection, VIDEO_SERVICE_ROOT_PATH, root->interfaces[0],
                                          &VTABLE, GINT_TO_POINTER(0), nullptr, error);
    if (id == 0)
        return false;
    service.registrations.push_back(id);
    for (int n = 1; n <= service.options.channels; n++) {
        g_autofree char *path = g_strdup_printf("%s%d", VIDEO_SERVICE_CHANNEL_PATH_PREFIX, n);
        id = g_dbus_connection_register_object(connection, path, channel->interfaces[0], &VTABLE,
                                               GINT_TO_POINTER(n), nullptr, error);
        if (id == 0)
            return false;
        service.registrations.push_back(id);
    }
    return true;
}

void on_name_acquired(GDBusConnection *, const char *, gpointer)
{
    puts("ready");
    fflush(stdout);
}

void on_name_lost(GDBusConnection *, const char *name, gpointer)
{
    /* Given up on purpose (--leave-after): it stays until it is stopped. */
    if (g_atomic_int_get(&service.left))
        return;
    g_printerr("video-service-sim: could not own %s\n", name);
    service.status = 1;
    g_main_loop_quit(service.loop);
}

/* The bus went away: a failure, so that a service manager starts it again
 * (Restart=on-failure) once the bus is back. */
void on_closed(GDBusConnection *, gboolean, GError *, gpointer)
{
    g_printerr("video-service-sim: the bus closed the connection\n");
    service.status = 1;
    g_main_loop_quit(service.loop);
}

gboolean on_signal(gpointer)
{
    g_main_loop_quit(service.loop);
    return G_SOURCE_CONTINUE;
}

bool parse_options(int *argc, char ***argv)
{
    Options &o = service.options;
    const GOptionEntry entries[] = {
        {"address", 0, 0, G_OPTION_ARG_STRING, &o.address,
         "Bus to connect to (default: the system bus, $DBUS_SYSTEM_BUS_ADDRESS if set)", "ADDR"},
        {"channels", 0, 0, G_OPTION_ARG_INT, &o.channels, "Number of channels (default 4)", "N"},
        {"no-num-channels", 0, 0, G_OPTION_ARG_NONE, &o.no_num_channels,
         "Leave NumChannels out of the root object", nullptr},
        {"wrong-type", 0, 0, G_OPTION_ARG_STRING, &o.wrong_type,
         "Export PROPERTY with the other type (s <-> i; NumChannels as i)", "PROPERTY"},
        {"fail-writes", 0, 0, G_OPTION_ARG_INT, &o.fail_writes,
         "Answer every Set on channel CHANNEL with a D-Bus error", "CHANNEL"},
        {"fail-reads", 0, 0, G_OPTION_ARG_INT, &o.fail_reads,
         "Answer every property read of channel CHANNEL with a D-Bus error", "CHANNEL"},
        {"fail-root-reads", 0, 0, G_OPTION_ARG_INT, &o.fail_root_reads,
         "Answer one property read of the root object in N with a D-Bus error", "N"},
        {"delay-ms", 0, 0, G_OPTION_ARG_INT, &o.delay_ms, "Delay every reply by MS milliseconds",
         "MS"},
        {"leave-after", 0, 0, G_OPTION_ARG_INT, &o.leave_after,
         "Give up the service's name just before the Nth answer to a property call", "N"},
        {"record", 0, 0, G_OPTION_ARG_FILENAME, &o.record,
         "Append a line per Set and GetAll received to FILE", "FILE"},
        {"state", 0, 0, G_OPTION_ARG_FILENAME, &o.state,
         "Keep the settings in FILE: read at start, rewritten whole after each Set", "FILE"},
        {}};
    g_autoptr(GOptionContext) context = g_option_context_new("- simulated video service");
    g_option_context_add_main_entries(context, entries, nullptr);
    g_autoptr(GError) error = nullptr;
    if (!g_option_context_parse(context, argc, argv, &error)) {
        g_printerr("video-service-sim: %s\n", error->message);
        return false;
    }
    if (o.channels < 0 || o.channels > 1024 || o.delay_ms < 0) {
        g_printerr("video-service-sim: --channels must be 0..1024 and --delay-ms not negative\n");
        return false;
    }
    if (o.wrong_type && setting_index(o.wrong_type) < 0 &&
        g_strcmp0(o.wrong_type, VIDEO_SERVICE_NUM_CHANNELS)) {
        g_printerr("video-service-sim: no property %s\n", o.wrong_type);
        return false;
    }
    // Like the device's service, on the system bus unless told otherwise:
    // $DBUS_SYSTEM_BUS_ADDRESS, else the system bus socket.
    if (!o.address)
        o.address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!o.address) {
        g_printerr("video-service-sim: no system bus: %s\n", error->message);
        return false;
    }
    return true;
}

GDBusConnection *connect_bus(GError **error)
{
    return g_dbus_connection_new_for_address_sync(
        service.options.address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error);
}

int serve(GDBusConnection *connection)
{
    g_autoptr(GError) error = nullptr;
    if (!register_objects(connection, &error)) {
        g_printerr("video-service-sim: %s\n", error->message);
        return 1;
    }
    g_signal_connect(connection, "closed", G_CALLBACK(on_closed), nullptr);
    guint owner = g_bus_own_name_on_connection(connection, VIDEO_SERVICE_NAME,
                                               G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                               on_name_acquired, on_name_lost, nullptr, nullptr);
    g_main_loop_run(service.loop);
    g_bus_unown_name(owner);
    for (guint id : service.registrations)
        g_dbus_connection_unregister_object(connection, id);
    return service.status;
}

void release()
{
    for (ChannelValues &values : service.channels)
        for (GVariant *value : values)
            g_variant_unref(value);
    if (service.record)
        fclose(service.record);
    g_main_loop_unref(service.loop);
    g_free(service.options.address);
    g_free(service.options.wrong_type);
    g_free(service.options.record);
    g_free(service.options.state);
}

} // namespace

int main(int argc, char **argv)
{
    if (!parse_options(&argc, &argv))
        return 2;
    if (service.options.record && !(service.record = fopen(service.options.record, "a"))) {
        g_printerr("video-service-sim: cannot open %s\n", service.options.record);
        return 2;
    }
    service.loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, on_signal, nullptr);
    g_unix_signal_add(SIGINT, on_signal, nullptr);
    fill_channels();
    load_state();

    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) connection = connect_bus(&error);
    int status = 1;
    if (connection) {
        g_dbus_connection_add_filter(connection, on_message, nullptr, nullptr);
        status = serve(connection);
    } else {
        g_printerr("video-service-sim: %s\n", error->message);
    }
    release();
    return status;
}
