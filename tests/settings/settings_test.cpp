/* The settings table and the channel argument, against the simulated video
 * service on a private bus: each row's check, error code and access reach
 * the setting the row names (a row with another row's setter or check
 * passes a test that only calls it), and the channel count is read only
 * for a channel number, once. */
#include <algorithm>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "settings.h"

namespace {

using Lines = std::vector<std::string>;

const std::string count_read = "GetAll /com/tamsel/Video1 com.tamsel.Video1";

std::string set_line(int channel, const std::string &property, const std::string &sent)
{
    return "Set /com/tamsel/Video1/Channel/" + std::to_string(channel) +
           " com.tamsel.Video1.Channel " + property + " " + sent;
}

Lines only_sets(const Lines &calls)
{
    Lines sets;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(sets),
                 [](const std::string &line) { return line.rfind("Set ", 0) == 0; });
    return sets;
}

/* One row as the requests see it. `refused` is a value that another
 * setting accepts, so that a row holding a neighbour's check fails;
 * `written` differs from the simulator's start value, so that a getter of
 * another property fails. */
struct Row {
    const char *parameter;
    int error_code;
    const char *written;
    const char *refused;
    const char *property;
    const char *sent; /* the written value as the service records it */
};

const std::vector<Row> rows = {
    {"strength", 50, "40", "dynamic", "BStrength", "string '40'"},
    {"gopmode", 60, "dynamic", "40", "BGopMode", "string 'dynamic'"},
    {"maxgoplength", 70, "120", "off", "BMaxGopLength", "int32 120"},
    {"fpsmode", 80, "dynamic", "classic", "BFpsMode", "string 'dynamic'"},
    {"minfps", 90, "25/2", "fixed", "BMinFps", "string '25/2'"},
    {"profile", 100, "storage", "dynamic", "BProfile", "string 'storage'"},
    {"profilelevel", 110, "3", "storage", "BProfileLevel", "int32 3"},
};

/* One private bus per test process: GIO's bus connection is a process-wide
 * singleton. */
using Settings = BusFixture;

TEST(SettingsTable, ParametersChecksAndCodesInTheStatusOrder)
{
    const BrenvoSetting *table = get_settings();
    ASSERT_EQ(rows.size(), static_cast<size_t>(BRENVO_SETTING_COUNT));
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(rows[i].parameter);
        EXPECT_STREQ(table[i].parameter, rows[i].parameter);
        EXPECT_EQ(table[i].error_code, rows[i].error_code);
        EXPECT_TRUE(table[i].is_valid(rows[i].written)) << rows[i].written;
        EXPECT_FALSE(table[i].is_valid(rows[i].refused)) << rows[i].refused;
    }
}

/* Each row's setter writes its own property of the channel named, and its
 * getter reads that property back. The client reads a channel's properties
 * once per process (a request reads them once), so every row is written
 * before the first read. */
TEST_F(Settings, EachRowWritesAndReadsItsOwnProperty)
{
    ASSERT_TRUE(bus.start_service({"--channels", "2"}));
    const BrenvoSetting *table = get_settings();
    Lines expected;
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(rows[i].parameter);
        EXPECT_TRUE(table[i].set(rows[i].written, "2"));
        expected.push_back(set_line(2, rows[i].property, rows[i].sent));
        EXPECT_EQ(only_sets(bus.calls()), expected);
    }
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(rows[i].parameter);
        g_autofree char *read = table[i].get("2");
        EXPECT_STREQ(read, rows[i].written);
    }
    /* The GOP mode and the FPS mode take the same values: on channel 1 only
     * the GOP mode is written, and the FPS mode reads as it started. */
    const BrenvoSetting &gop_mode = table[1], &fps_mode = table[3];
    EXPECT_TRUE(gop_mode.set("dynamic", "1"));
    g_autofree char *gop_read = gop_mode.get("1");
    g_autofree char *fps_read = fps_mode.get("1");
    EXPECT_STREQ(gop_read, "dynamic");
    EXPECT_STREQ(fps_read, "fixed");
}

struct ChannelCase {
    const char *name;
    const char *channel; /* nullptr: the request has no channel */
    int answer;          /* 0, or the error code */
    int number;          /* when the answer is 0 */
    bool count_read;     /* whether the channel count is read (once) */
};

/* Runs each case against a service of four channels, or none. */
void check_channels(const PrivateBus &bus, const std::vector<ChannelCase> &cases)
{
    for (const ChannelCase &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = bus.calls().size();
        int number = -7;
        EXPECT_EQ(read_channel(c.channel, &number), c.answer);
        if (c.answer == 0) {
            EXPECT_EQ(number, c.number);
        }
        Lines calls = bus.calls();
        Lines added(calls.begin() + static_cast<long>(before), calls.end());
        EXPECT_EQ(added, c.count_read ? Lines{count_read} : Lines{});
    }
}

TEST_F(Settings, ChannelArgumentOfFourChannels)
{
    ASSERT_TRUE(bus.start_service({"--channels", "4"}));
    check_channels(bus, {
                            {"quad", "quad", 0, 0, false},
                            {"first", "1", 0, 1, true},
                            {"last", "4", 0, 4, true},
                            {"text after the number", "2x", 0, 2, true},
                            {"one past the last", "5", 20, 0, true},
                            {"zero", "0", 20, 0, false},
                            {"leading plus", "+1", 20, 0, false},
                            {"word", "abc", 20, 0, false},
                            {"no channel", nullptr, 20, 0, false},
                        });
}

/* A count that cannot be read is an internal error for a number, not an
 * invalid channel; "quad" needs no count. */
TEST_F(Settings, ChannelArgumentWithoutACount)
{
    ASSERT_TRUE(bus.start_service({"--no-num-channels"}));
    check_channels(bus, {
                            {"number", "1", 10, 0, true},
                            {"quad", "quad", 0, 0, false},
                            {"no number at all", "abc", 20, 0, false},
                        });
}

TEST_F(Settings, ChannelArgumentWithNoServiceOnTheBus)
{
    int number = -7;
    EXPECT_EQ(read_channel("1", &number), 10);
    EXPECT_EQ(read_channel("quad", &number), 0);
    EXPECT_EQ(number, 0);
}

} // namespace
