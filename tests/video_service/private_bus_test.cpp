/* The private bus and the simulated service, seen through plain GDBus calls:
 * what the client tests rely on. */
#include "private_bus.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Returns a reply the caller owns, or NULL with the error set. A floating `args` is consumed, so
// callers build it inline; the -1 selects GIO's default timeout. GError requires that `error`
// points to a NULL pointer on entry.
GVariant *call(GDBusConnection *bus, const char *path, const char *method, GVariant *args,
               GError **error)
{
    return g_dbus_connection_call_sync(bus, "com.tamsel.Video1", path,
                                       "org.freedesktop.DBus.Properties", method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
}

TEST(PrivateBus, ServiceAnswersAndRecordsOnTheSystemBusAddress)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    // g_bus_get_sync() finds the system bus through this variable, so the equality shows that the
    // connection below goes to the private bus.
    EXPECT_EQ(bus.address(), g_getenv("DBUS_SYSTEM_BUS_ADDRESS"));
    ASSERT_TRUE(bus.start_service({"--channels", "2"}));

    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) conn = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    ASSERT_NE(conn, nullptr) << error->message;
    g_autoptr(GVariant) all = call(conn, "/com/tamsel/Video1/Channel/2", "GetAll",
                                   g_variant_new("(s)", "com.tamsel.Video1.Channel"), &error);
    ASSERT_NE(all, nullptr) << error->message;
    g_autofree char *text = g_variant_print(all, FALSE);
    EXPECT_STREQ(text, "({'BStrength': <'off'>, 'BGopMode': <'fixed'>, 'BMaxGopLength': <60>, "
                       "'BFpsMode': <'fixed'>, 'BMinFps': <'25'>, 'BProfile': <'classic'>, "
                       "'BProfileLevel': <1>},)");
    g_autoptr(GVariant) set = call(conn, "/com/tamsel/Video1/Channel/1", "Set",
                                   g_variant_new("(ssv)", "com.tamsel.Video1.Channel", "BStrength",
                                                 g_variant_new_string("30")),
                                   &error);
    ASSERT_NE(set, nullptr) << error->message;
    // One pair names a real property with the wrong type, int32 for a string; the other has a
    // string for a property that does not exist.
    const char *refused[][2] = {{"BStrength", "i"}, {"BNoSuchSetting", "s"}};
    for (const auto &r : refused) {
        // Sinking gives this scope its own reference. Left floating, the value would be taken over
        // by g_variant_new() and then released a second time by g_autoptr.
        g_autoptr(GVariant) value = g_variant_ref_sink(
            g_strcmp0(r[1], "i") == 0 ? g_variant_new_int32(1) : g_variant_new_string("1"));
        // Declared inside the loop because each failing call needs an error that starts as NULL.
        g_autoptr(GError) refusal = nullptr;
        g_autoptr(GVariant) reply =
            call(conn, "/com/tamsel/Video1/Channel/1", "Set",
                 g_variant_new("(ssv)", "com.tamsel.Video1.Channel", r[0], value), &refusal);
        EXPECT_EQ(reply, nullptr) << r[0];
        EXPECT_TRUE(g_error_matches(refusal, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS)) << r[0];
    }
    // The service runs with two channels, so channel 3 has no object. `error` is still NULL here,
    // since the calls that were given it before succeeded.
    g_autoptr(GVariant) absent = call(conn, "/com/tamsel/Video1/Channel/3", "GetAll",
                                      g_variant_new("(s)", "com.tamsel.Video1.Channel"), &error);
    EXPECT_EQ(absent, nullptr);

    // The record holds requests, not successes: the two refused writes and the read of the absent
    // channel appear too, in the order they were sent.
    EXPECT_EQ(bus.calls(), (std::vector<std::string>{
                               "GetAll /com/tamsel/Video1/Channel/2 com.tamsel.Video1.Channel",
                               "Set /com/tamsel/Video1/Channel/1 com.tamsel.Video1.Channel "
                               "BStrength string '30'",
                               "Set /com/tamsel/Video1/Channel/1 com.tamsel.Video1.Channel "
                               "BStrength int32 1",
                               "Set /com/tamsel/Video1/Channel/1 com.tamsel.Video1.Channel "
                               "BNoSuchSetting string '1'",
                               "GetAll /com/tamsel/Video1/Channel/3 com.tamsel.Video1.Channel",
                           }));
}

TEST(PrivateBus, StoppedServiceLeavesTheNameUnowned)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(bus.start_service());
    bus.stop_service();
    g_autoptr(GDBusConnection) conn = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    ASSERT_NE(conn, nullptr);
    // Asks the bus daemon itself, which still answers once the service is gone.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "com.tamsel.Video1"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    // Starts as TRUE so that the check passes only if the reply really said FALSE.
    gboolean owned = TRUE;
    g_variant_get(reply, "(b)", &owned);
    EXPECT_FALSE(owned);
    // GIO by default ends the process when a shared bus connection is closed by the other side;
    // this turns that off for the rest of the test.
    g_dbus_connection_set_exit_on_close(conn, FALSE);
}

/* The simulator's state file */

constexpr char CHANNEL[] = "com.tamsel.Video1.Channel";

// Gives the error message in place of the properties when the call fails, so a failed read shows
// its reason in the caller's failed comparison.
std::string get_all(GDBusConnection *conn, int channel)
{
    g_autofree char *path = g_strdup_printf("/com/tamsel/Video1/Channel/%d", channel);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) all = call(conn, path, "GetAll", g_variant_new("(s)", CHANNEL), &error);
    if (all == nullptr)
        return error->message;
    g_autofree char *text = g_variant_print(all, FALSE);
    return text;
}

// Takes over a floating `value`, as the callers pass it. `refusal` is written only when the call
// fails, and may be left out.
bool set(GDBusConnection *conn, int channel, const char *property, GVariant *value,
         std::string *refusal = nullptr)
{
    g_autofree char *path = g_strdup_printf("/com/tamsel/Video1/Channel/%d", channel);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply =
        call(conn, path, "Set", g_variant_new("(ssv)", CHANNEL, property, value), &error);
    if (reply == nullptr && refusal != nullptr)
        *refusal = error->message;
    return reply != nullptr;
}

// A directory that cannot be opened gives an empty list. GLib leaves out "." and "..", and
// promises no order for the rest.
std::vector<std::string> files_in(const std::string &dir)
{
    std::vector<std::string> names;
    g_autoptr(GDir) d = g_dir_open(dir.c_str(), 0, nullptr);
    for (const char *name; d != nullptr && (name = g_dir_read_name(d)) != nullptr;)
        names.emplace_back(name);
    return names;
}

// Compared as printed text, so the order of the properties matters as well as their values. The
// strings are quoted and the integers are not.
const char INITIAL[] = "({'BStrength': <'off'>, 'BGopMode': <'fixed'>, 'BMaxGopLength': <60>, "
                       "'BFpsMode': <'fixed'>, 'BMinFps': <'25'>, 'BProfile': <'classic'>, "
                       "'BProfileLevel': <1>},)";

// Gives each test a private bus and a fresh temporary directory, but starts no service: tests do
// that through restart() with their own options. One client connection serves the whole test, as
// it belongs to the bus and outlives each service process.
class StateFile : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.ok());
        g_autofree char *made = g_dir_make_tmp("brenvo-state-XXXXXX", nullptr);
        ASSERT_NE(made, nullptr);
        dir = made;
        state = dir + "/state";
        conn = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
        ASSERT_NE(conn, nullptr);
        g_dbus_connection_set_exit_on_close(conn, FALSE);
    }
    // Runs even if SetUp() stopped early, when `dir` may still be empty and there is nothing to
    // delete. The service is stopped first so that it cannot write its file again during the
    // cleanup, and the files go before the directory because g_rmdir() removes only an empty one.
    void TearDown() override
    {
        bus.stop_service();
        g_clear_object(&conn);
        for (const std::string &name : files_in(dir))
            g_unlink((dir + "/" + name).c_str());
        g_rmdir(dir.c_str());
    }
    void restart(const std::vector<std::string> &options)
    {
        bus.stop_service();
        ASSERT_TRUE(bus.start_service(options));
    }
    PrivateBus bus;
    std::string dir;
    std::string state;
    GDBusConnection *conn = nullptr;
};

TEST_F(StateFile, ARestartKeepsWhatWasSet)
{
    restart({"--channels", "3", "--state", state});
    ASSERT_TRUE(set(conn, 2, "BStrength", g_variant_new_string("30")));
    // The slash, tab and plus sign check that text survives the trip through the file unchanged;
    // the tab prints as \t in the expected text below.
    ASSERT_TRUE(set(conn, 2, "BMinFps", g_variant_new_string("25/\t+2")));
    ASSERT_TRUE(set(conn, 3, "BMaxGopLength", g_variant_new_int32(120)));
    // Overwrites the 120 just set, so after the restart channel 3 must show 240: the last write
    // wins.
    ASSERT_TRUE(set(conn, 3, "BMaxGopLength", g_variant_new_int32(240)));
    /* Written whole, by rename: no other file is left beside it. */
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"state"});

    const std::string second = "({'BStrength': <'30'>, 'BGopMode': <'fixed'>, "
                               "'BMaxGopLength': <60>, 'BFpsMode': <'fixed'>, "
                               "'BMinFps': <'25/\\t+2'>, 'BProfile': <'classic'>, "
                               "'BProfileLevel': <1>},)";
    const std::string third = "({'BStrength': <'off'>, 'BGopMode': <'fixed'>, "
                              "'BMaxGopLength': <240>, 'BFpsMode': <'fixed'>, 'BMinFps': <'25'>, "
                              "'BProfile': <'classic'>, 'BProfileLevel': <1>},)";
    // The values set above can reach the new service only through the file. Channel 1 was never
    // written and so still shows the initial values.
    restart({"--channels", "3", "--state", state});
    EXPECT_EQ(get_all(conn, 1), INITIAL);
    EXPECT_EQ(get_all(conn, 2), second);
    EXPECT_EQ(get_all(conn, 3), third);

    /* Fewer channels take what the file holds of theirs; without the
     * option nothing is kept. */
    restart({"--channels", "2", "--state", state});
    EXPECT_EQ(get_all(conn, 2), second);
    restart({"--channels", "3"});
    EXPECT_EQ(get_all(conn, 2), INITIAL);
}

TEST_F(StateFile, ABrokenFileLeavesTheInitialValues)
{
    // The first text cannot be parsed at all. The second has a proper group and keys, but a number
    // where a string belongs, a string where an integer belongs, and a boxed integer.
    const struct {
        const char *name;
        const char *text;
    } cases[] = {
        {"not a key file", "BStrength = '30'\n\x01[["},
        {"values of the wrong type",
         "[Channel 1]\nBStrength=30\nBMaxGopLength='sixty'\nBProfileLevel=<1>\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The -1 tells GLib to measure the text up to its terminating NUL. This also replaces the
        // file that the case before left behind.
        ASSERT_TRUE(g_file_set_contents(state.c_str(), c.text, -1, nullptr));
        restart({"--state", state});
        EXPECT_EQ(get_all(conn, 1), INITIAL);
        /* The next write makes it whole again. */
        ASSERT_TRUE(set(conn, 1, "BProfile", g_variant_new_string("storage")));
        // Without this second restart the read could be answered from the running service's memory
        // and would prove nothing about the file.
        restart({"--state", state});
        EXPECT_NE(get_all(conn, 1).find("'BProfile': <'storage'>"), std::string::npos);
    }
}

/* A value the file cannot keep is refused, and not taken. */
TEST_F(StateFile, AValueThatCannotBeKeptIsRefused)
{
    // The directory "missing" is never created, so the service starts but has nowhere to write its
    // file.
    restart({"--state", dir + "/missing/state"});
    std::string refusal;
    EXPECT_FALSE(set(conn, 1, "BStrength", g_variant_new_string("30"), &refusal));
    EXPECT_NE(refusal.find("Cannot keep the value"), std::string::npos) << refusal;
    EXPECT_EQ(get_all(conn, 1), INITIAL);
}

/* When the bus goes away the simulator ends with a failure status, so that
 * a service manager starts it again. */
TEST(PrivateBus, ServiceFailsWhenTheBusGoesAway)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(bus.start_service());
    bus.stop_bus();
    // Exactly 1 is expected, so an end by any other status fails the test too.
    EXPECT_EQ(bus.wait_service(10000), 1);
}

TEST(PrivateBus, BadServiceOptionFailsToStart)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    // The second start on the same bus shows that a rejected option leaves nothing behind that
    // would block a later service.
    EXPECT_FALSE(bus.start_service({"--wrong-type", "NoSuchProperty"}));
    EXPECT_TRUE(bus.start_service());
}

} // namespace
