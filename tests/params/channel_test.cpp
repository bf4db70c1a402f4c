/* The channel check against the simulated video service on a private bus:
 * channel numbers are checked against the live channel count, the word
 * "quad" needs no count at all. */
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "params.h"

namespace {

const std::string root_read = "GetAll /com/tamsel/Video1 com.tamsel.Video1";

/* Whether a check asks the service for the channel count. */
enum class Count {
    read,
    not_read,
    either, /* may be rejected before the count is read: 0, or a number that
               overflows long (which ones depends on the width of long) */
};

struct ChannelCase {
    const char *name;
    const char *channel;
    bool valid;
    Count count;
};

/* One private bus per test process. */
class Channel : public BusFixture {
  protected:
    /* Runs every case, each checked for its answer and for whether it read
     * the channel count (one read of the root object per check that does). */
    void check_all(const std::vector<ChannelCase> &cases)
    {
        for (const ChannelCase &c : cases) {
            SCOPED_TRACE(c.name);
            const size_t before = bus.calls().size();
            EXPECT_EQ(is_valid_channel(c.channel) != FALSE, c.valid) << '"' << c.channel << '"';
            std::vector<std::string> calls = bus.calls();
            std::vector<std::string> added(calls.begin() + static_cast<long>(before), calls.end());
            if (c.count == Count::read) {
                EXPECT_EQ(added, std::vector<std::string>{root_read});
            } else if (c.count == Count::not_read) {
                EXPECT_TRUE(added.empty()) << added.size() << " calls, first: " << added[0];
            }
        }
    }
};

TEST_F(Channel, FourChannels)
{
    ASSERT_TRUE(bus.start_service({"--channels", "4"}));
    check_all({
        {"quad", "quad", true, Count::not_read},
        {"first", "1", true, Count::read},
        {"second", "2", true, Count::read},
        {"third", "3", true, Count::read},
        {"last", "4", true, Count::read},
        {"zero", "0", false, Count::either},
        {"one_past_last", "5", false, Count::read},
        {"negative", "-1", false, Count::not_read},
        {"empty", "", false, Count::not_read},
        {"leading_space", " 1", false, Count::not_read},
        {"leading_plus", "+1", false, Count::not_read},
        {"trailing_text", "2x", true, Count::read},
        {"leading_zero", "04", true, Count::read},
        {"word", "abc", false, Count::not_read},
        {"quad_capital", "Quad", false, Count::not_read},
        {"quad_trailing_space", "quad ", false, Count::not_read},
        /* Beyond 32 bits: the whole number counts, not its low bits. */
        {"2_pow_32_plus_1", "4294967297", false, Count::either},
        {"2_pow_32_plus_4", "4294967300", false, Count::either},
        {"2_pow_31_plus_1", "2147483649", false, Count::either},
        {"overflows_long", "18446744073709551617", false, Count::not_read},
    });
}

TEST_F(Channel, OneChannel)
{
    ASSERT_TRUE(bus.start_service({"--channels", "1"}));
    check_all({
        {"first", "1", true, Count::read},
        {"second", "2", false, Count::read},
        {"quad", "quad", true, Count::not_read},
    });
}

TEST_F(Channel, ZeroChannels)
{
    ASSERT_TRUE(bus.start_service({"--channels", "0"}));
    check_all({
        {"zero", "0", false, Count::either},
        {"first", "1", false, Count::read},
        {"quad", "quad", true, Count::not_read},
    });
}

/* A root object without NumChannels: the count cannot be read, so no number
 * is a channel. */
TEST_F(Channel, NoNumChannels)
{
    ASSERT_TRUE(bus.start_service({"--no-num-channels"}));
    check_all({
        {"first", "1", false, Count::read},
        {"second", "2", false, Count::read},
        {"quad", "quad", true, Count::not_read},
    });
}

/* No video service on the bus: "quad" stays valid, every number is not. */
TEST_F(Channel, ServiceAbsent)
{
    EXPECT_TRUE(is_valid_channel("quad"));
    EXPECT_FALSE(is_valid_channel("1"));
    EXPECT_FALSE(is_valid_channel("4"));
    EXPECT_FALSE(is_valid_channel("0"));
}

} // namespace
