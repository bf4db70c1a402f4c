/* The private bus and the simulated service, seen through plain GDBus calls:
 * what the client tests rely on. */
#include "private_bus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace {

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
    const char *refused[][2] = {{"BStrength", "i"}, {"BNoSuchSetting", "s"}};
    for (const auto &r : refused) {
        g_autoptr(GVariant) value = g_variant_ref_sink(
            g_strcmp0(r[1], "i") == 0 ? g_variant_new_int32(1) : g_variant_new_string("1"));
        g_autoptr(GError) refusal = nullptr;
        g_autoptr(GVariant) reply =
            call(conn, "/com/tamsel/Video1/Channel/1", "Set",
                 g_variant_new("(ssv)", "com.tamsel.Video1.Channel", r[0], value), &refusal);
        EXPECT_EQ(reply, nullptr) << r[0];
        EXPECT_TRUE(g_error_matches(refusal, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS)) << r[0];
    }
    g_autoptr(GVariant) absent = call(conn, "/com/tamsel/Video1/Channel/3", "GetAll",
                                      g_variant_new("(s)", "com.tamsel.Video1.Channel"), &error);
    EXPECT_EQ(absent, nullptr);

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
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "com.tamsel.Video1"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    gboolean owned = TRUE;
    g_variant_get(reply, "(b)", &owned);
    EXPECT_FALSE(owned);
    g_dbus_connection_set_exit_on_close(conn, FALSE);
}

TEST(PrivateBus, BadServiceOptionFailsToStart)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    EXPECT_FALSE(bus.start_service({"--wrong-type", "NoSuchProperty"}));
    EXPECT_TRUE(bus.start_service());
}

} // namespace
