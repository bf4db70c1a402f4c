/* The video-service client against the simulated service on a private bus.
 * Each TEST is a process of its own, so its bus connection and channel
 * proxies start empty. */
#include "video_service.h"

#include "private_bus.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

constexpr char CHANNEL_INTERFACE[] = "com.tamsel.Video1.Channel";

/* An owned result as text; NULL reads as "(null)". */
std::string text(char *owned)
{
    std::string result = owned ? owned : "(null)";
    g_free(owned);
    return result;
}

std::string get_all_line(const std::string &object)
{
    return "GetAll /com/tamsel/Video1" + object + " " +
           (object.empty() ? "com.tamsel.Video1" : CHANNEL_INTERFACE);
}

std::string channel_get_all(const std::string &channel)
{
    return get_all_line("/Channel/" + channel);
}

std::string set_line(const std::string &channel, const std::string &property,
                     const std::string &sent)
{
    return "Set /com/tamsel/Video1/Channel/" + channel + " " + CHANNEL_INTERFACE + " " + property +
           " " + sent;
}

struct Setting {
    const char *name;
    gboolean (*set)(const char *value, const char *camera);
    gboolean (*set_all)(const char *value, int count);
    char *(*get)(const char *camera);
    const char *property;
    const char *initial; /* what the simulator starts with */
    const char *written; /* a value to write */
    const char *sent;    /* how the write reaches the service */
};

const Setting SETTINGS[] = {
    {"strength", set_strength, set_strength_all_channels, get_strength, "BStrength", "off", "30",
     "string '30'"},
    {"gop_mode", set_gop_mode, set_gop_mode_all_channels, get_gop_mode, "BGopMode", "fixed",
     "dynamic", "string 'dynamic'"},
    {"max_gop_length", set_max_gop_length, set_max_gop_length_all_channels, get_max_gop_length,
     "BMaxGopLength", "60", "120", "int32 120"},
    {"fps_mode", set_fps_mode, set_fps_mode_all_channels, get_fps_mode, "BFpsMode", "fixed",
     "dynamic", "string 'dynamic'"},
    {"min_fps", set_min_fps, set_min_fps_all_channels, get_min_fps, "BMinFps", "25", "25/2",
     "string '25/2'"},
    {"profile", set_profile, set_profile_all_channels, get_profile, "BProfile", "classic", "high",
     "string 'high'"},
    {"profile_level", set_profile_level, set_profile_level_all_channels, get_profile_level,
     "BProfileLevel", "1", "7", "int32 7"},
};

constexpr size_t SETTINGS_COUNT = sizeof SETTINGS / sizeof SETTINGS[0];

class Client : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(bus.ok()); }
    void restart_service(const std::vector<std::string> &options)
    {
        bus.stop_service();
        ASSERT_TRUE(bus.start_service(options));
    }
    PrivateBus bus;
};

void expect_quiet(const Trace &t)
{
    EXPECT_EQ(t.log, Lines{});
    EXPECT_EQ(t.warnings, Lines{});
}

/* The method calls that reach the bus daemon itself, as a monitor of the
 * bus sees them, each "SENDER MEMBER", oldest first. */
class DaemonCalls {
  public:
    explicit DaemonCalls(const std::string &address)
    {
        auto flags =
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        monitor_ = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr,
                                                          nullptr);
        if (monitor_ == nullptr)
            return;
        filter_ = g_dbus_connection_add_filter(monitor_, on_message, this, nullptr);
        const char *rules[] = {"type='method_call',destination='org.freedesktop.DBus'", nullptr};
        g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
            monitor_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus.Monitoring", "BecomeMonitor", g_variant_new("(^asu)", rules, 0u),
            nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        ok_ = reply != nullptr;
    }
    ~DaemonCalls()
    {
        if (monitor_ == nullptr)
            return;
        g_dbus_connection_remove_filter(monitor_, filter_);
        g_dbus_connection_close_sync(monitor_, nullptr, nullptr);
        g_object_unref(monitor_);
    }
    DaemonCalls(const DaemonCalls &) = delete;
    DaemonCalls &operator=(const DaemonCalls &) = delete;

    bool ok() const { return ok_; }

    /* The calls that connection made since the last of these questions
     * (or the start), up to the one it asks now, for the daemon's id: those
     * seen until that arrives (waited for up to 10 s), without it. */
    Lines made_by(GDBusConnection *connection)
    {
        std::string sender = g_dbus_connection_get_unique_name(connection);
        g_autoptr(GVariant) id = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetId", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (id == nullptr)
            return {"GetId failed"};
        const std::string marker = sender + " GetId";
        gint64 give_up = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
        Lines made;
        while (g_get_monotonic_time() < give_up) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                made.clear();
                for (size_t i = asked_; i < calls_.size(); i++) {
                    if (calls_[i] == marker) {
                        asked_ = i + 1;
                        return made;
                    }
                    if (calls_[i].rfind(sender + " ", 0) == 0)
                        made.push_back(calls_[i]);
                }
            }
            g_usleep(10 * 1000);
        }
        made.push_back("(no GetId seen)");
        return made;
    }

  private:
    /* On GIO's worker thread. A monitor only listens: every call it sees
     * is taken here, none is dispatched (GIO would answer it). */
    static GDBusMessage *on_message(GDBusConnection *, GDBusMessage *message, gboolean incoming,
                                    gpointer data)
    {
        if (!incoming ||
            g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
            return message;
        auto *self = static_cast<DaemonCalls *>(data);
        const char *sender = g_dbus_message_get_sender(message);
        {
            std::lock_guard<std::mutex> hold(self->lock_);
            self->calls_.push_back(std::string(sender ? sender : "?") + " " +
                                   g_dbus_message_get_member(message));
        }
        g_object_unref(message);
        return nullptr;
    }

    GDBusConnection *monitor_ = nullptr;
    guint filter_ = 0;
    bool ok_ = false;
    std::mutex lock_;
    Lines calls_;
    size_t asked_ = 0; /* calls_ up to here are answered by made_by() */
};

/* Reads */

TEST_F(Client, ReadsEverySettingOfAChannelFromOneGetAll)
{
    ASSERT_TRUE(bus.start_service());
    Trace t = trace([] {
        for (const Setting &s : SETTINGS)
            EXPECT_EQ(text(s.get("1")), s.initial) << s.name;
    });
    expect_quiet(t);
    EXPECT_EQ(bus.calls(), Lines{channel_get_all("1")});
}

TEST_F(Client, EverySettingWritesItsOwnPropertyAndReadsItBack)
{
    ASSERT_TRUE(bus.start_service());
    Lines expected;
    Trace t = trace([&] {
        for (const Setting &s : SETTINGS) {
            EXPECT_TRUE(s.set(s.written, "2")) << s.name;
            expected.push_back(set_line("2", s.property, s.sent));
        }
        /* Channel 2 is read for the first time only now. */
        for (const Setting &s : SETTINGS)
            EXPECT_EQ(text(s.get("2")), s.written) << s.name;
    });
    expect_quiet(t);
    expected.push_back(channel_get_all("2"));
    EXPECT_EQ(bus.calls(), expected);
}

struct CountCase {
    const char *name;
    std::vector<std::string> options;
    int count;
};

TEST_F(Client, ReadsTheChannelCountAnewOnEveryCall)
{
    const CountCase cases[] = {
        {"default", {}, 4},
        {"seven channels", {"--channels", "7"}, 7},
        {"no channels", {"--channels", "0"}, 0},
        {"NumChannels missing", {"--no-num-channels"}, -1},
        {"NumChannels of type i", {"--wrong-type", "NumChannels"}, -1},
    };
    Lines expected;
    for (const CountCase &c : cases) {
        SCOPED_TRACE(c.name);
        restart_service(c.options);
        Trace t = trace([&] { EXPECT_EQ(get_num_channels(), c.count); });
        expect_quiet(t);
        expected.push_back(get_all_line(""));
    }
    EXPECT_EQ(bus.calls(), expected);
}

/* Without the service a read fails at once, well within GIO's default call
 * timeout of 25 s, with the proxy failure logged. */
TEST_F(Client, CountIsMinusOneAtOnceWhenTheServiceIsAbsent)
{
    gint64 start = g_get_monotonic_time();
    Trace t = trace([] { EXPECT_EQ(get_num_channels(), -1); });
    EXPECT_LT(g_get_monotonic_time() - start, 10 * G_USEC_PER_SEC);
    EXPECT_EQ(t.log,
              Lines{log_line("get_proxy", "Failed to get D-Bus proxy for /com/tamsel/Video1.")});
    EXPECT_EQ(t.warnings, Lines{});
}

/* GIO makes a proxy even for a name that nobody owns (and asks the bus to
 * start the service first); it just has no owner and nothing cached. This is
 * why get_proxy() makes its proxy only once the service has answered. */
TEST_F(Client, GioMakesAnEmptyProxyForAnAbsentService)
{
    g_autoptr(GDBusProxy) proxy = g_dbus_proxy_new_for_bus_sync(
        G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_NONE, nullptr, "com.tamsel.Video1",
        "/com/tamsel/Video1", "com.tamsel.Video1", nullptr, nullptr);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(g_dbus_proxy_get_name_owner(proxy), nullptr);
    g_auto(GStrv) cached = g_dbus_proxy_get_cached_property_names(proxy);
    EXPECT_EQ(cached, nullptr);
}

/* The proxy cache */

TEST_F(Client, OneProxyPerChannel)
{
    ASSERT_TRUE(bus.start_service());
    Trace t = trace([] {
        EXPECT_EQ(text(get_strength("1")), "off");
        EXPECT_EQ(text(get_max_gop_length("1")), "60");
        EXPECT_EQ(text(get_gop_mode("2")), "fixed");
        EXPECT_EQ(text(get_profile("1")), "classic");
        EXPECT_EQ(text(get_profile_level("2")), "1");
    });
    expect_quiet(t);
    EXPECT_EQ(bus.calls(), (Lines{channel_get_all("1"), channel_get_all("2")}));
}

TEST_F(Client, FailedProxyCreationIsRetriedOnTheNextRead)
{
    gint64 start = g_get_monotonic_time();
    Trace absent = trace([] { EXPECT_EQ(text(get_strength("1")), "(null)"); });
    EXPECT_LT(g_get_monotonic_time() - start, 10 * G_USEC_PER_SEC);
    EXPECT_EQ(absent.log, Lines{log_line("get_proxy", "Failed to get D-Bus proxy for "
                                                      "/com/tamsel/Video1/Channel/1.")});

    ASSERT_TRUE(bus.start_service());
    Trace present = trace([] { EXPECT_EQ(text(get_strength("1")), "off"); });
    expect_quiet(present);
    EXPECT_EQ(bus.calls(), Lines{channel_get_all("1")});
}

/* The cache is filled once; without a main loop the service's change
 * signal is never seen, so a read after a write shows the old value. */
TEST_F(Client, ReadAfterWriteReturnsTheValueFromBeforeTheWrite)
{
    ASSERT_TRUE(bus.start_service());
    Trace t = trace([] {
        EXPECT_EQ(text(get_max_gop_length("1")), "60");
        EXPECT_TRUE(set_max_gop_length("120", "1"));
        EXPECT_EQ(text(get_max_gop_length("1")), "60");
    });
    expect_quiet(t);

    g_autoptr(GDBusConnection) conn = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    ASSERT_NE(conn, nullptr);
    g_autoptr(GVariant) held = g_dbus_connection_call_sync(
        conn, "com.tamsel.Video1", "/com/tamsel/Video1/Channel/1",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", CHANNEL_INTERFACE, "BMaxGopLength"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(held, nullptr);
    g_autofree char *held_text = g_variant_print(held, FALSE);
    EXPECT_STREQ(held_text, "(<120>,)");
}

/* Writes */

struct WriteCase {
    const char *name;
    gboolean (*set)(const char *value, const char *camera);
    const char *value;
    const char *channel;
    const char *sent; /* the Set the service sees, or nullptr for none */
};

TEST_F(Client, WritesSendExactlyThisSet)
{
    const WriteCase cases[] = {
        {"string setting as a D-Bus string", set_strength, "30", "1",
         "Set /com/tamsel/Video1/Channel/1 com.tamsel.Video1.Channel BStrength string '30'"},
        {"integer setting as a D-Bus int32", set_max_gop_length, "120", "1",
         "Set /com/tamsel/Video1/Channel/1 com.tamsel.Video1.Channel BMaxGopLength int32 120"},
        {"number before other text", set_max_gop_length, "12abc", "2",
         "Set /com/tamsel/Video1/Channel/2 com.tamsel.Video1.Channel BMaxGopLength int32 12"},
        {"space and sign before the number", set_profile_level, " -5", "3",
         "Set /com/tamsel/Video1/Channel/3 com.tamsel.Video1.Channel BProfileLevel int32 -5"},
        {"largest int32", set_max_gop_length, "2147483647", "4",
         "Set /com/tamsel/Video1/Channel/4 com.tamsel.Video1.Channel BMaxGopLength int32 "
         "2147483647"},
        {"smallest int32", set_profile_level, "-2147483648", "4",
         "Set /com/tamsel/Video1/Channel/4 com.tamsel.Video1.Channel BProfileLevel int32 "
         "-2147483648"},
        {"empty string", set_min_fps, "", "1",
         "Set /com/tamsel/Video1/Channel/1 com.tamsel.Video1.Channel BMinFps string ''"},
    };
    ASSERT_TRUE(bus.start_service());
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = bus.calls().size();
        Trace t = trace([&] { EXPECT_TRUE(c.set(c.value, c.channel)); });
        expect_quiet(t);
        Lines calls = bus.calls();
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back(), c.sent);
    }
}

/* Text that is no value of the setting, or no channel of an object path,
 * is refused before any bus call; an integer is never wrapped. */
TEST_F(Client, WritesThatSendNothing)
{
    const WriteCase cases[] = {
        {"no digits", set_max_gop_length, "abc", "1", nullptr},
        {"empty integer", set_profile_level, "", "1", nullptr},
        {"sign only", set_profile_level, "-", "1", nullptr},
        {"just above int32", set_max_gop_length, "2147483648", "1", nullptr},
        {"just below int32", set_profile_level, "-2147483649", "1", nullptr},
        {"beyond int64", set_max_gop_length, "99999999999999999999", "1", nullptr},
        {"string not UTF-8", set_strength, "\xff", "1", nullptr},
        {"empty channel", set_strength, "off", "", nullptr},
        {"channel with a slash", set_strength, "off", "1/2", nullptr},
        {"channel a slash", set_strength, "off", "/", nullptr},
        {"channel climbing up", set_strength, "off", "../1", nullptr},
        {"channel with a space", set_strength, "off", "1 ", nullptr},
        {"channel with a sign", set_strength, "off", "-1", nullptr},
        {"channel with a dot", set_strength, "off", "1.5", nullptr},
        {"channel not ASCII", set_strength, "off", "\xc3\xa9", nullptr},
    };
    ASSERT_TRUE(bus.start_service());
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        Trace t = trace([&] { EXPECT_FALSE(c.set(c.value, c.channel)); });
        expect_quiet(t);
    }
    EXPECT_EQ(bus.calls(), Lines{});
}

struct RefusalCase {
    const char *name;
    std::vector<std::string> options;
    gboolean (*set)(const char *value, const char *camera);
    const char *channel;
    const char *property;
    const char *sent;
    const char *logged;
};

TEST_F(Client, WritesTheServiceRefusesAreFalseAndLogged)
{
    const RefusalCase cases[] = {
        {"writes failing",
         {"--fail-writes", "1"},
         set_strength,
         "1",
         "BStrength",
         "string '30'",
         "D-Bus call failed: GDBus.Error:org.freedesktop.DBus.Error.Failed: Writes to channel 1 "
         "are refused"},
        {"property of the other type",
         {"--wrong-type", "BMaxGopLength"},
         set_max_gop_length,
         "1",
         "BMaxGopLength",
         "int32 30",
         "D-Bus call failed: GDBus.Error:org.freedesktop.DBus.Error.InvalidArgs: Error setting "
         "property \u201cBMaxGopLength\u201d: Expected type \u201cs\u201d but got \u201ci\u201d"},
        {"no such channel",
         {},
         set_strength,
         "quad",
         "BStrength",
         "string '30'",
         "D-Bus call failed: GDBus.Error:org.freedesktop.DBus.Error.UnknownMethod: Object does "
         "not exist at path \u201c/com/tamsel/Video1/Channel/quad\u201d"},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        restart_service(c.options);
        Trace t = trace([&] { EXPECT_FALSE(c.set("30", c.channel)); });
        EXPECT_EQ(t.log, Lines{log_line("set_channel_value", c.logged)});
        EXPECT_EQ(t.warnings, Lines{});
        EXPECT_EQ(bus.calls().back(), set_line(c.channel, c.property, c.sent));
    }
}

/* All-channel setters */

TEST_F(Client, AllChannelSettersWriteChannelsInOrder)
{
    ASSERT_TRUE(bus.start_service());
    Lines expected;
    Trace t = trace([&] {
        for (const Setting &s : SETTINGS) {
            EXPECT_TRUE(s.set_all(s.written, 4)) << s.name;
            for (const char *channel : {"1", "2", "3", "4"})
                expected.push_back(set_line(channel, s.property, s.sent));
        }
    });
    expect_quiet(t);
    EXPECT_EQ(bus.calls(), expected);
}

TEST_F(Client, AllChannelSetterStopsAtTheFirstFailure)
{
    ASSERT_TRUE(bus.start_service({"--fail-writes", "2"}));
    Trace t = trace([] { EXPECT_FALSE(set_strength_all_channels("30", 4)); });
    EXPECT_EQ(t.log, Lines{log_line("set_channel_value",
                                    "D-Bus call failed: GDBus.Error:org.freedesktop.DBus.Error."
                                    "Failed: Writes to channel 2 are refused")});
    EXPECT_EQ(bus.calls(), (Lines{set_line("1", "BStrength", "string '30'"),
                                  set_line("2", "BStrength", "string '30'")}));
}

/* Null arguments */

struct NullCase {
    const char *name;
    std::function<bool()> fails; /* true when the call gave the failure result */
    const char *warning;         /* a GLib pattern: the compiler spells the signature */
};

TEST_F(Client, NullArgumentsWarnAndFail)
{
    const char *camera = ": *get_channel_value(*): assertion 'camera != NULL' failed";
    const char *set_camera = ": *set_channel_value(*): assertion 'camera != NULL' failed";
    const char *set_value = ": *set_channel_value(*): assertion 'value != NULL' failed";
    const NullCase cases[] = {
        {"get_channel_value",
         [] { return get_channel_value(nullptr, "BStrength", G_TYPE_STRING) == nullptr; }, camera},
        {"getter", [] { return get_profile_level(nullptr) == nullptr; }, camera},
        {"set_channel_value camera",
         [] { return !set_channel_value(nullptr, "1", "BStrength", G_TYPE_STRING); }, set_camera},
        {"set_channel_value value",
         [] { return !set_channel_value("1", nullptr, "BStrength", G_TYPE_STRING); }, set_value},
        {"setter camera", [] { return !set_max_gop_length("1", nullptr); }, set_camera},
        {"setter value", [] { return !set_max_gop_length(nullptr, "1"); }, set_value},
        {"all-channel setter value", [] { return !set_strength_all_channels(nullptr, 4); },
         set_value},
    };
    ASSERT_TRUE(bus.start_service());
    for (const NullCase &c : cases) {
        SCOPED_TRACE(c.name);
        Trace t = trace([&] { EXPECT_TRUE(c.fails()); });
        ASSERT_EQ(t.warnings.size(), 1u) << testing::PrintToString(t.warnings);
        EXPECT_TRUE(g_pattern_match_simple(c.warning, t.warnings[0].c_str())) << t.warnings[0];
        EXPECT_EQ(t.log, Lines{});
    }
    EXPECT_EQ(bus.calls(), Lines{});
}

/* Text that is not a channel's own decimal number, and channels beyond the
 * service's */

TEST_F(Client, TextThatIsNoChannelNumberIsNotRead)
{
    const char *channels[] = {
        "quad", "0",  "abc", "",     "01",         "1x",         "+1",
        "-1",   " 1", "1/2", "../1", "2147483648", "4294967297", "99999999999999999999"};
    ASSERT_TRUE(bus.start_service());
    for (const char *channel : channels) {
        SCOPED_TRACE(channel);
        Trace t = trace([&] { EXPECT_EQ(text(get_strength(channel)), "(null)"); });
        expect_quiet(t);
        EXPECT_EQ(video_service_last_failure(), VIDEO_SERVICE_INVALID);
    }
    EXPECT_EQ(bus.calls(), Lines{});

    /* A number beyond the service's channels is asked for, and fails. */
    Trace t = trace([] {
        EXPECT_EQ(text(get_strength("33")), "(null)");
        EXPECT_EQ(text(get_strength("1")), "off");
    });
    EXPECT_EQ(t.log, Lines{log_line("get_proxy", "Failed to get D-Bus proxy for "
                                                 "/com/tamsel/Video1/Channel/33.")});
    EXPECT_EQ(bus.calls(), (Lines{channel_get_all("33"), channel_get_all("1")}));
}

/* No limit of the client's own: every channel the service reports is read,
 * each from one GetAll, and a second read of a channel asks nothing. */
TEST_F(Client, EveryChannelOfAServiceWithManyChannelsIsRead)
{
    ASSERT_TRUE(bus.start_service({"--channels", "40"}));
    Lines expected{get_all_line("")};
    Trace t = trace([&] {
        ASSERT_EQ(get_num_channels(), 40);
        for (int n = 1; n <= 40; n++) {
            std::string camera = std::to_string(n);
            EXPECT_EQ(text(get_strength(camera.c_str())), "off") << n;
            EXPECT_EQ(text(get_profile_level(camera.c_str())), "1") << n;
            expected.push_back(channel_get_all(camera));
        }
        EXPECT_EQ(text(get_min_fps("33")), "25");
        EXPECT_EQ(text(get_gop_mode("40")), "fixed");
        EXPECT_TRUE(set_strength("30", "40"));
    });
    expect_quiet(t);
    expected.push_back(set_line("40", "BStrength", "string '30'"));
    EXPECT_EQ(bus.calls(), expected);
}

/* The connection */

/* Reads, the count and writes of one process share one connection to the
 * bus, taken at the first call and kept. */
TEST_F(Client, EveryCallOfAProcessGoesOverOneConnection)
{
    ASSERT_TRUE(bus.start_service());
    int before = bus.connections();
    ASSERT_GT(before, 0);
    Trace t = trace([] {
        EXPECT_EQ(get_num_channels(), 4);
        for (const Setting &s : SETTINGS)
            EXPECT_TRUE(s.set_all(s.written, 4)) << s.name;
        EXPECT_EQ(text(get_strength("2")), "30");
        EXPECT_TRUE(set_strength("40", "3"));
        EXPECT_EQ(get_num_channels(), 4);
        EXPECT_EQ(text(get_profile("4")), "high");
    });
    expect_quiet(t);
    EXPECT_EQ(bus.connections() - before - 1, 1);
    EXPECT_EQ(bus.calls().size(), 2 + SETTINGS_COUNT * 4 + 1 + 2);
}

/* Reads ask the bus daemon nothing, whether the service is there or not:
 * each proxy is made on the unique name of the service's process that
 * answered its GetAll, so no proxy looks up or watches the owner of the
 * service's name (GetNameOwner, a match rule, StartServiceByName). */
TEST_F(Client, ReadsAskTheBusDaemonNothing)
{
    /* The client's connection is GIO's shared one: taken (and its Hello
     * sent) before the monitor starts. */
    g_autoptr(GDBusConnection) connection = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    ASSERT_NE(connection, nullptr);
    DaemonCalls daemon(bus.address());
    ASSERT_TRUE(daemon.ok());

    Trace absent = trace([] {
        EXPECT_EQ(get_num_channels(), -1);
        EXPECT_EQ(text(get_strength("1")), "(null)");
    });
    EXPECT_EQ(absent.log.size(), 2u);
    EXPECT_EQ(daemon.made_by(connection), Lines{});

    ASSERT_TRUE(bus.start_service());
    Trace present = trace([] {
        EXPECT_EQ(get_num_channels(), 4);
        for (const char *channel : {"1", "2", "3", "4"})
            EXPECT_EQ(text(get_strength(channel)), "off") << channel;
        EXPECT_EQ(text(get_profile_level("4")), "1");
    });
    expect_quiet(present);
    EXPECT_EQ(daemon.made_by(connection), Lines{});
    EXPECT_EQ(bus.calls(), (Lines{get_all_line(""), channel_get_all("1"), channel_get_all("2"),
                                  channel_get_all("3"), channel_get_all("4")}));

    /* The proxy is the service's: its owner is the process that owns the
     * name. */
    g_autoptr(GVariant) owner = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", g_variant_new("(s)", "com.tamsel.Video1"), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    g_autoptr(GDBusProxy) root = get_proxy("/com/tamsel/Video1", "com.tamsel.Video1");
    ASSERT_NE(root, nullptr);
    g_autofree char *proxy_owner = g_dbus_proxy_get_name_owner(root);
    const char *owner_name = nullptr;
    g_variant_get(owner, "(&s)", &owner_name);
    EXPECT_STREQ(proxy_owner, owner_name);
}

/* Why a call failed */

struct CauseCase {
    const char *name;
    std::vector<std::string> options; /* the service's; {"absent"}: no service */
    std::function<bool()> fails;      /* true when the call gave the failure result */
    VideoServiceFailure cause;
};

TEST_F(Client, EveryFailureNamesItsCause)
{
    const CauseCase cases[] = {
        {"count of an absent service",
         {"absent"},
         [] { return get_num_channels() == -1; },
         VIDEO_SERVICE_NOT_FOUND},
        {"read of an absent service",
         {"absent"},
         [] { return get_strength("1") == nullptr; },
         VIDEO_SERVICE_NOT_FOUND},
        {"write to an absent service",
         {"absent"},
         [] { return !set_strength("30", "1"); },
         VIDEO_SERVICE_NOT_FOUND},
        {"write refused",
         {"--fail-writes", "2"},
         [] { return !set_strength("30", "2"); },
         VIDEO_SERVICE_FAILED},
        {"all-channel write refused on channel 3",
         {"--fail-writes", "3"},
         [] { return !set_strength_all_channels("30", 4); },
         VIDEO_SERVICE_FAILED},
        {"read refused",
         {"--fail-reads", "2"},
         [] { return get_strength("2") == nullptr; },
         VIDEO_SERVICE_FAILED},
        {"read of the wrong type",
         {"--wrong-type", "BMaxGopLength"},
         [] { return get_max_gop_length("3") == nullptr; },
         VIDEO_SERVICE_FAILED},
        {"count missing",
         {"--no-num-channels"},
         [] { return get_num_channels() == -1; },
         VIDEO_SERVICE_FAILED},
        {"write of a channel the service lacks",
         {},
         [] { return !set_strength("30", "9"); },
         VIDEO_SERVICE_FAILED},
        {"integer without digits",
         {},
         [] { return !set_max_gop_length("abc", "1"); },
         VIDEO_SERVICE_INVALID},
        {"channel that is no path element",
         {},
         [] { return !set_strength("30", "1/2"); },
         VIDEO_SERVICE_INVALID},
        {"read of channel 01",
         {},
         [] { return get_strength("01") == nullptr; },
         VIDEO_SERVICE_INVALID},
    };
    /* Each read names a channel not read before: a proxy, once made, is
     * kept across the service's restarts. */
    for (const CauseCase &c : cases) {
        SCOPED_TRACE(c.name);
        bool present = c.options != std::vector<std::string>{"absent"};
        bus.stop_service();
        if (present) {
            ASSERT_TRUE(bus.start_service(c.options));
        }
        trace([&] { EXPECT_TRUE(c.fails()); });
        EXPECT_EQ(video_service_last_failure(), c.cause);
        /* The next call clears it when it succeeds. */
        trace([] { g_free(get_fps_mode("1")); });
        EXPECT_EQ(video_service_last_failure(),
                  present ? VIDEO_SERVICE_OK : VIDEO_SERVICE_NOT_FOUND);
    }
}

/* The deadline */

/* A service that holds its replies: each call ends in its own timeout at the
 * deadline, logged, not GIO's default 25 s later. */
TEST_F(Client, CallsEndAtTheDeadline)
{
    ASSERT_TRUE(bus.start_service({"--delay-ms", "3000"}));
    struct Call {
        const char *name;
        std::function<bool()> fails;
        std::string logged;
    };
    const Call calls[] = {
        {"write", [] { return !set_strength("30", "1"); },
         log_line("set_channel_value", "D-Bus call failed: Timeout was reached")},
        {"count", [] { return get_num_channels() == -1; },
         log_line("get_proxy", "Failed to get D-Bus proxy for /com/tamsel/Video1.")},
        {"read", [] { return get_strength("2") == nullptr; },
         log_line("get_proxy", "Failed to get D-Bus proxy for /com/tamsel/Video1/Channel/2.")},
    };
    /* The client's connection is GIO's shared one: taken here, so that
     * connecting (slow under memcheck) is not part of any measured call. */
    g_autoptr(GDBusConnection) connection = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    ASSERT_NE(connection, nullptr);
    for (const Call &c : calls) {
        SCOPED_TRACE(c.name);
        gint64 start = g_get_monotonic_time();
        video_service_set_deadline(start + 400 * 1000);
        Trace t = trace([&] { EXPECT_TRUE(c.fails()); });
        gint64 elapsed = g_get_monotonic_time() - start;
        EXPECT_GE(elapsed, 350 * 1000);
        EXPECT_LT(elapsed, 2 * G_USEC_PER_SEC);
        EXPECT_EQ(video_service_last_failure(), VIDEO_SERVICE_TIMED_OUT);
        EXPECT_EQ(t.log, Lines{c.logged});
        EXPECT_EQ(t.warnings, Lines{});
    }
}

/* Once the deadline has passed nothing more is sent; a deadline far enough
 * ahead, or none, lets slow replies complete. */
TEST_F(Client, PassedDeadlineSendsNothing)
{
    ASSERT_TRUE(bus.start_service({"--delay-ms", "300"}));
    video_service_set_deadline(g_get_monotonic_time() - 1);
    Trace passed = trace([] {
        EXPECT_FALSE(set_strength("30", "1"));
        EXPECT_EQ(video_service_last_failure(), VIDEO_SERVICE_TIMED_OUT);
        EXPECT_EQ(get_num_channels(), -1);
        EXPECT_EQ(video_service_last_failure(), VIDEO_SERVICE_TIMED_OUT);
        EXPECT_EQ(text(get_strength("1")), "(null)");
        EXPECT_EQ(video_service_last_failure(), VIDEO_SERVICE_TIMED_OUT);
    });
    EXPECT_EQ(passed.log,
              (Lines{log_line("set_channel_value",
                              "D-Bus call failed: Timeout was reached before the call was made"),
                     log_line("get_proxy", "Failed to get D-Bus proxy for /com/tamsel/Video1."),
                     log_line("get_proxy", "Failed to get D-Bus proxy for "
                                           "/com/tamsel/Video1/Channel/1.")}));
    EXPECT_EQ(bus.calls(), Lines{});

    for (gint64 end : {g_get_monotonic_time() + 10 * G_USEC_PER_SEC, gint64{0}}) {
        SCOPED_TRACE(end);
        video_service_set_deadline(end);
        Trace in_time = trace([] {
            EXPECT_TRUE(set_strength("30", "1"));
            EXPECT_EQ(get_num_channels(), 4);
        });
        expect_quiet(in_time);
        EXPECT_EQ(video_service_last_failure(), VIDEO_SERVICE_OK);
    }
    video_service_set_deadline(0);
    EXPECT_EQ(text(get_strength("1")), "30");
}

struct WrongTypeCase {
    const char *property;
    char *(*get)(const char *camera);
};

TEST_F(Client, SettingsOfAnUnexpectedTypeReadAsNull)
{
    const WrongTypeCase cases[] = {
        {"BMaxGopLength", get_max_gop_length},
        {"BProfileLevel", get_profile_level},
        {"BStrength", get_strength},
        {"BMinFps", get_min_fps},
    };
    int channel = 0;
    for (const WrongTypeCase &c : cases) {
        SCOPED_TRACE(c.property);
        restart_service({"--wrong-type", c.property});
        /* A channel not read before, so its proxy is made now. */
        std::string camera = std::to_string(++channel);
        Trace t = trace([&] {
            EXPECT_EQ(text(c.get(camera.c_str())), "(null)");
            EXPECT_EQ(text(get_fps_mode(camera.c_str())), "fixed");
        });
        expect_quiet(t);
    }
}

/* The bus itself */

/* The bus dies while a Set waits for its reply: every call fails, logged,
 * and the process lives on, even once GIO reports the closed connection. */
TEST_F(Client, BusGoingAwayMidCallGivesFailuresNotAnExit)
{
    ASSERT_TRUE(bus.start_service({"--delay-ms", "2000"}));
    ASSERT_EQ(get_num_channels(), 4);
    ASSERT_EQ(bus.calls(), Lines{get_all_line("")});

    /* The service records the Set as it arrives, then holds its reply. */
    std::thread killer([this] {
        while (bus.calls().back().rfind("Set ", 0) != 0)
            g_usleep(10 * 1000);
        bus.stop_bus();
    });
    Trace t = trace([] {
        EXPECT_FALSE(set_strength("30", "1"));
        EXPECT_EQ(text(get_strength("2")), "(null)");
        EXPECT_EQ(get_num_channels(), -1);
        EXPECT_FALSE(set_strength("30", "1"));
    });
    killer.join();
    /* GIO tells of the closed connection from the main context. */
    while (g_main_context_iteration(nullptr, FALSE))
        ;

    ASSERT_EQ(t.log.size(), 4u) << testing::PrintToString(t.log);
    std::string call_failed = log_line("set_channel_value", "D-Bus call failed: ");
    EXPECT_EQ(t.log[0].substr(0, call_failed.size()), call_failed);
    EXPECT_GT(t.log[0].size(), call_failed.size());
    EXPECT_EQ(t.log[1], log_line("get_proxy", "Failed to get D-Bus proxy for "
                                              "/com/tamsel/Video1/Channel/2."));
    EXPECT_EQ(t.log[2], log_line("get_proxy", "Failed to get D-Bus proxy for /com/tamsel/Video1."));
    EXPECT_EQ(t.log[3],
              log_line("set_channel_value", "D-Bus call failed: The connection is closed"));
    EXPECT_EQ(t.warnings, Lines{});
}

} // namespace

/* No bus at all: the system bus address names a socket that does not
 * exist, so nothing can reach the machine's own system bus. */
class ClientWithoutBus : public ::testing::Test {
  protected:
    void SetUp() override
    {
        g_setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/brenvo-test-bus", TRUE);
    }
};

TEST_F(ClientWithoutBus, EveryOperationFailsWithItsLogLine)
{
    Trace t = trace([] {
        EXPECT_FALSE(set_strength("30", "1"));
        EXPECT_EQ(get_num_channels(), -1);
        EXPECT_EQ(text(get_strength("1")), "(null)");
    });
    EXPECT_EQ(t.log,
              (Lines{log_line("set_channel_value", "Failed to get D-Bus connection: Could "
                                                   "not connect: No such file or directory"),
                     log_line("get_proxy", "Failed to get D-Bus proxy for /com/tamsel/Video1."),
                     log_line("get_proxy", "Failed to get D-Bus proxy for "
                                           "/com/tamsel/Video1/Channel/1.")}));
    EXPECT_EQ(t.warnings, Lines{});
}

/* With no channels to write an all-channel setter succeeds; it does not try
 * the bus, which here would fail. */
TEST_F(ClientWithoutBus, AllChannelSettersWithNoChannelsTouchNothing)
{
    Trace t = trace([] {
        for (const Setting &s : SETTINGS) {
            EXPECT_TRUE(s.set_all(s.written, 0)) << s.name;
            EXPECT_TRUE(s.set_all(s.written, -3)) << s.name;
        }
    });
    expect_quiet(t);
}
