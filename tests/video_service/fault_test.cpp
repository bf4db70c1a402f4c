/* The video-service client when its peers misbehave: a service that leaves
 * the bus between two calls and comes back, a bus daemon that stops, slow
 * replies. Each fault ends in the failure result and log line the client
 * promises, and the process keeps running and keeps answering. */
#include "video_service.h"

#include "private_bus.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

std::string text(char *owned)
{
    std::string result = owned ? owned : "(null)";
    g_free(owned);
    return result;
}

const std::string no_root_proxy =
    log_line("get_proxy", "Failed to get D-Bus proxy for /com/tamsel/Video1.");

class Faults : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(bus.ok()); }
    PrivateBus bus;
};

TEST_F(Faults, ServiceLeavesBetweenCallsAndComesBack)
{
    ASSERT_TRUE(bus.start_service({"--channels", "4"}));
    ASSERT_EQ(get_num_channels(), 4);
    ASSERT_EQ(text(get_strength("1")), "off");

    bus.stop_service();
    Trace gone = trace([] {
        EXPECT_EQ(get_num_channels(), -1);
        /* Channel 1's proxy was loaded before: its cache still answers. */
        EXPECT_EQ(text(get_strength("1")), "off");
        EXPECT_EQ(text(get_strength("2")), "(null)");
        EXPECT_FALSE(set_strength("30", "1"));
    });
    ASSERT_EQ(gone.log.size(), 3u) << testing::PrintToString(gone.log);
    EXPECT_EQ(gone.log[0], no_root_proxy);
    EXPECT_EQ(gone.log[1], log_line("get_proxy", "Failed to get D-Bus proxy for "
                                                 "/com/tamsel/Video1/Channel/2."));
    const std::string call_failed = log_line("set_channel_value", "D-Bus call failed: ");
    EXPECT_EQ(gone.log[2].substr(0, call_failed.size()), call_failed);
    EXPECT_EQ(gone.warnings, Lines{});

    /* Nothing failed for good: the next calls reach the new service. */
    ASSERT_TRUE(bus.start_service({"--channels", "2"}));
    Trace back = trace([] {
        EXPECT_EQ(get_num_channels(), 2);
        EXPECT_EQ(text(get_strength("2")), "off");
        EXPECT_TRUE(set_strength("30", "1"));
    });
    EXPECT_EQ(back.log, Lines{});
    EXPECT_EQ(back.warnings, Lines{});
}

/* The service gives up its name right after its second answer, as in the
 * middle of a status of every channel: the next read finds nobody there,
 * and the channel read before keeps answering from its cache. */
TEST_F(Faults, ServiceLeavesDuringTheReads)
{
    ASSERT_TRUE(bus.start_service({"--leave-after", "2"}));
    Trace t = trace([] {
        EXPECT_EQ(get_num_channels(), 4);
        EXPECT_EQ(text(get_strength("1")), "off");
        EXPECT_EQ(video_service_last_failure(), VIDEO_SERVICE_OK);
        EXPECT_EQ(text(get_strength("2")), "(null)");
        EXPECT_EQ(video_service_last_failure(), VIDEO_SERVICE_NOT_FOUND);
        EXPECT_EQ(text(get_profile("1")), "classic");
        EXPECT_EQ(get_num_channels(), -1);
    });
    EXPECT_EQ(t.log, (Lines{log_line("get_proxy", "Failed to get D-Bus proxy for "
                                                  "/com/tamsel/Video1/Channel/2."),
                            no_root_proxy}));
    EXPECT_EQ(t.warnings, Lines{});
}

TEST_F(Faults, BusStoppedBetweenCalls)
{
    ASSERT_TRUE(bus.start_service());
    ASSERT_EQ(get_num_channels(), 4);
    /* The client's connection is GIO's shared one. */
    g_autoptr(GDBusConnection) connection = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    ASSERT_NE(connection, nullptr);
    bus.stop_bus();
    /* Let GIO's worker see the closed connection, as it would before a
     * later request step; bounded, since a slow machine (memcheck) may
     * take a while. */
    gint64 give_up = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!g_dbus_connection_is_closed(connection) && g_get_monotonic_time() < give_up) {
        while (g_main_context_iteration(nullptr, FALSE))
            ;
        g_usleep(10 * 1000);
    }
    ASSERT_TRUE(g_dbus_connection_is_closed(connection));
    g_clear_object(&connection);
    /* GIO forgets its shared connection in what it dispatches after the
     * close. */
    while (g_main_context_iteration(nullptr, FALSE))
        ;
    Trace t = trace([] {
        EXPECT_EQ(get_num_channels(), -1);
        EXPECT_EQ(text(get_profile_level("1")), "(null)");
        EXPECT_FALSE(set_profile_level("7", "1"));
        EXPECT_FALSE(set_profile_level_all_channels("7", 4));
    });
    /* GIO has dropped the closed connection: each write tries a new one. */
    ASSERT_EQ(t.log.size(), 4u) << testing::PrintToString(t.log);
    EXPECT_EQ(t.log[0], no_root_proxy);
    EXPECT_EQ(t.log[1], log_line("get_proxy", "Failed to get D-Bus proxy for "
                                              "/com/tamsel/Video1/Channel/1."));
    const std::string no_connection =
        log_line("set_channel_value", "Failed to get D-Bus connection: Could not connect: ");
    EXPECT_EQ(t.log[2].substr(0, no_connection.size()), no_connection);
    EXPECT_EQ(t.log[3], t.log[2]);
    EXPECT_EQ(t.warnings, Lines{});
}

/* Replies well within the default timeout still complete. */
TEST_F(Faults, SlowRepliesComplete)
{
    ASSERT_TRUE(bus.start_service({"--delay-ms", "1500"}));
    Trace t = trace([] {
        EXPECT_EQ(get_num_channels(), 4);
        EXPECT_EQ(text(get_max_gop_length("3")), "60");
        EXPECT_TRUE(set_max_gop_length("120", "3"));
    });
    EXPECT_EQ(t.log, Lines{});
    EXPECT_EQ(bus.calls().back(),
              "Set /com/tamsel/Video1/Channel/3 com.tamsel.Video1.Channel BMaxGopLength int32 120");
}

/* A service whose properties carry other types than the interface's: every
 * read fails cleanly, and a write of the interface's type is refused by the
 * service and reported. */
TEST_F(Faults, PropertiesOfTheWrongType)
{
    ASSERT_TRUE(bus.start_service({"--wrong-type", "BMaxGopLength"}));
    Trace t = trace([] {
        EXPECT_EQ(text(get_max_gop_length("1")), "(null)");
        EXPECT_EQ(text(get_strength("1")), "off");
        EXPECT_FALSE(set_max_gop_length("120", "1"));
    });
    ASSERT_EQ(t.log.size(), 1u) << testing::PrintToString(t.log);
    const std::string call_failed = log_line("set_channel_value", "D-Bus call failed: ");
    EXPECT_EQ(t.log[0].substr(0, call_failed.size()), call_failed);
    EXPECT_EQ(t.warnings, Lines{});

    bus.stop_service();
    ASSERT_TRUE(bus.start_service({"--wrong-type", "NumChannels"}));
    EXPECT_EQ(get_num_channels(), -1);
}

} // namespace
