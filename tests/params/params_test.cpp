/* The value lists and the checks that need no video service: membership,
 * numbers, null arguments, and the ownership of the lists handed out. */
#include <string.h>

#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "params.h"

namespace {

using Check = gboolean (*)(const char *);

struct CheckCase {
    const char *name;
    Check check;
    const char *input;
    bool valid;
};

void PrintTo(const CheckCase &c, std::ostream *out)
{
    *out << c.name;
    if (c.input != nullptr)
        *out << " \"" << c.input << "\"";
}

std::string case_name(const testing::TestParamInfo<CheckCase> &info)
{
    return info.param.name;
}

class Membership : public testing::TestWithParam<CheckCase> {};

TEST_P(Membership, WholeStringCaseSensitive)
{
    const CheckCase &c = GetParam();
    EXPECT_EQ(c.check(c.input) != FALSE, c.valid);
}

/* Whole strings, compared as text and case by case. */
const std::vector<CheckCase> membership_cases = {
    {"strength_off", is_valid_strength, "off", true},
    {"strength_10", is_valid_strength, "10", true},
    {"strength_20", is_valid_strength, "20", true},
    {"strength_30", is_valid_strength, "30", true},
    {"strength_40", is_valid_strength, "40", true},
    {"strength_50", is_valid_strength, "50", true},
    {"strength_leading_zero", is_valid_strength, "010", false},
    {"strength_capital", is_valid_strength, "Off", false},
    {"strength_trailing_space", is_valid_strength, "10 ", false},
    {"strength_leading_space", is_valid_strength, " 10", false},
    {"strength_plus_sign", is_valid_strength, "+10", false},
    {"strength_not_listed", is_valid_strength, "60", false},
    {"strength_zero", is_valid_strength, "0", false},
    {"strength_prefix", is_valid_strength, "of", false},
    {"strength_newline", is_valid_strength, "off\n", false},
    {"strength_empty", is_valid_strength, "", false},
    {"gop_mode_fixed", is_valid_gop_mode, "fixed", true},
    {"gop_mode_dynamic", is_valid_gop_mode, "dynamic", true},
    {"gop_mode_capital", is_valid_gop_mode, "Fixed", false},
    {"gop_mode_upper_case", is_valid_gop_mode, "DYNAMIC", false},
    {"gop_mode_trailing_space", is_valid_gop_mode, "fixed ", false},
    {"gop_mode_prefix", is_valid_gop_mode, "dyn", false},
    {"gop_mode_strength", is_valid_gop_mode, "off", false},
    {"gop_mode_empty", is_valid_gop_mode, "", false},
    {"fps_mode_fixed", is_valid_fps_mode, "fixed", true},
    {"fps_mode_dynamic", is_valid_fps_mode, "dynamic", true},
    {"fps_mode_capital", is_valid_fps_mode, "Fixed", false},
    {"fps_mode_leading_space", is_valid_fps_mode, " dynamic", false},
    {"fps_mode_longer", is_valid_fps_mode, "fixeddynamic", false},
    {"fps_mode_empty", is_valid_fps_mode, "", false},
    {"profile_classic", is_valid_profile, "classic", true},
    {"profile_storage", is_valid_profile, "storage", true},
    {"profile_networkloadbalancing", is_valid_profile, "networkloadbalancing", true},
    {"profile_capital", is_valid_profile, "Classic", false},
    {"profile_trailing_space", is_valid_profile, "storage ", false},
    {"profile_prefix", is_valid_profile, "network", false},
    {"profile_longer", is_valid_profile, "networkloadbalancing1", false},
    {"profile_mode", is_valid_profile, "fixed", false},
    {"profile_empty", is_valid_profile, "", false},
};

INSTANTIATE_TEST_SUITE_P(Checks, Membership, testing::ValuesIn(membership_cases), case_name);

class Number : public testing::TestWithParam<CheckCase> {};

TEST_P(Number, Range)
{
    const CheckCase &c = GetParam();
    EXPECT_EQ(c.check(c.input) != FALSE, c.valid);
}

const std::vector<CheckCase> number_cases = {
    /* Maximum GOP length: 1 to 1023, read as strtol reads it. */
    {"gop_length_1", is_valid_max_gop_length, "1", true},
    {"gop_length_1023", is_valid_max_gop_length, "1023", true},
    {"gop_length_0", is_valid_max_gop_length, "0", false},
    {"gop_length_1024", is_valid_max_gop_length, "1024", false},
    {"gop_length_negative", is_valid_max_gop_length, "-5", false},
    {"gop_length_minus_zero", is_valid_max_gop_length, "-0", false},
    {"gop_length_no_number", is_valid_max_gop_length, "abc", false},
    {"gop_length_empty", is_valid_max_gop_length, "", false},
    {"gop_length_trailing_text", is_valid_max_gop_length, "12abc", true},
    {"gop_length_leading_space", is_valid_max_gop_length, " 12", true},
    {"gop_length_plus_sign", is_valid_max_gop_length, "+12", true},
    {"gop_length_leading_zero", is_valid_max_gop_length, "01023", true},
    {"gop_length_hex_reads_zero", is_valid_max_gop_length, "0x10", false},
    /* Numbers beyond 32 bits are out of range, not their low bits. */
    {"gop_length_2_pow_32_plus_1", is_valid_max_gop_length, "4294967297", false},
    {"gop_length_2_pow_32_plus_1023", is_valid_max_gop_length, "4294968319", false},
    {"gop_length_minus_2_pow_32_plus_1", is_valid_max_gop_length, "-4294967295", false},
    {"gop_length_2_pow_31_plus_1", is_valid_max_gop_length, "2147483649", false},
    {"gop_length_long_max", is_valid_max_gop_length, "9223372036854775807", false},
    {"gop_length_2_pow_64_plus_1", is_valid_max_gop_length, "18446744073709551617", false},
    {"gop_length_long_min_minus_1", is_valid_max_gop_length, "-9223372036854775809", false},

    /* Minimum FPS: a whole number or a fraction, at most 10 bytes. */
    {"min_fps_0", is_valid_min_fps, "0", true},
    {"min_fps_15", is_valid_min_fps, "15", true},
    {"min_fps_25", is_valid_min_fps, "25", true},
    {"min_fps_fraction", is_valid_min_fps, "25/2", true},
    {"min_fps_fraction_10_bytes", is_valid_min_fps, "1234567/89", true},
    {"min_fps_number_10_bytes", is_valid_min_fps, "1234567890", true},
    {"min_fps_number_11_bytes", is_valid_min_fps, "12345678901", false},
    /* No upper bound: the same answer whatever the width of long. */
    {"min_fps_beyond_32_bits", is_valid_min_fps, "9999999999", true},
    {"min_fps_denominator_8_digits", is_valid_min_fps, "1/99999999", true},
    {"min_fps_fraction_11_bytes", is_valid_min_fps, "1234567/890", false},
    {"min_fps_zero_denominator", is_valid_min_fps, "25/0", false},
    {"min_fps_no_denominator", is_valid_min_fps, "25/", false},
    {"min_fps_denominator_trailing_text", is_valid_min_fps, "25/1x", false},
    {"min_fps_decimal_point", is_valid_min_fps, "25.5", false},
    {"min_fps_no_numerator", is_valid_min_fps, "/25", false},
    {"min_fps_denominator_leading_space", is_valid_min_fps, "25/ 2", true},
    {"min_fps_denominator_plus_sign", is_valid_min_fps, "25/+2", true},
    {"min_fps_denominator_leading_tab", is_valid_min_fps, "25/\t2", true},
    {"min_fps_denominator_space_tab_plus", is_valid_min_fps, "25/ \t+2", true},
    /* A line or page break would reach the status documents, one element
     * per line: refused wherever it stands before the denominator. */
    {"min_fps_denominator_leading_cr", is_valid_min_fps, "25/\r2", false},
    {"min_fps_denominator_leading_lf", is_valid_min_fps, "25/\n2", false},
    {"min_fps_denominator_leading_crlf", is_valid_min_fps, "25/\r\n2", false},
    {"min_fps_denominator_leading_vt", is_valid_min_fps, "25/\v2", false},
    {"min_fps_denominator_leading_ff", is_valid_min_fps, "25/\f2", false},
    {"min_fps_denominator_space_then_lf", is_valid_min_fps, "25/ \n2", false},
    {"min_fps_denominator_lf_then_plus", is_valid_min_fps, "25/\n+2", false},
    {"min_fps_denominator_tab_then_cr", is_valid_min_fps, "25/\t\r2", false},
    {"min_fps_negative_denominator", is_valid_min_fps, "25/-2", false},
    {"min_fps_two_slashes", is_valid_min_fps, "25/2/1", false},
    {"min_fps_leading_space", is_valid_min_fps, " 25", false},
    {"min_fps_plus_sign", is_valid_min_fps, "+25", false},
    {"min_fps_minus_sign", is_valid_min_fps, "-25", false},
    {"min_fps_trailing_space", is_valid_min_fps, "25 ", false},
    {"min_fps_empty", is_valid_min_fps, "", false},

    /* Profile level: non-negative and within the service's signed 32 bits. */
    {"profile_level_0", is_valid_profile_level, "0", true},
    {"profile_level_7", is_valid_profile_level, "7", true},
    {"profile_level_negative", is_valid_profile_level, "-1", false},
    {"profile_level_empty", is_valid_profile_level, "", false},
    {"profile_level_no_number", is_valid_profile_level, "abc", false},
    {"profile_level_sign_only", is_valid_profile_level, "-", false},
    {"profile_level_trailing_text", is_valid_profile_level, "7abc", true},
    {"profile_level_minus_zero", is_valid_profile_level, "-0", true},
    {"profile_level_leading_space", is_valid_profile_level, " 7", true},
    {"profile_level_plus_sign", is_valid_profile_level, "+7", true},
    {"profile_level_int32_max", is_valid_profile_level, "2147483647", true},
    {"profile_level_int32_max_plus_1", is_valid_profile_level, "2147483648", false},
    {"profile_level_2_pow_32_plus_1", is_valid_profile_level, "4294967297", false},
    {"profile_level_int64_max", is_valid_profile_level, "9223372036854775807", false},
    {"profile_level_int64_overflow", is_valid_profile_level, "9223372036854775808", false},
    {"profile_level_int64_underflow", is_valid_profile_level, "-9223372036854775809", false},
};

INSTANTIATE_TEST_SUITE_P(Checks, Number, testing::ValuesIn(number_cases), case_name);

/* A null argument is a caller's fault: GLib's precondition warning, and the
 * check answers false. */
class NullArgument : public testing::TestWithParam<CheckCase> {
  protected:
    void SetUp() override
    {
        /* Criticals are fatal in the tests; here one is expected. */
        saved_fatal = g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK));
        handler = g_log_set_handler(nullptr, G_LOG_LEVEL_CRITICAL, record, this);
    }

    void TearDown() override
    {
        g_log_remove_handler(nullptr, handler);
        g_log_set_always_fatal(saved_fatal);
    }

    static void record(const char *, GLogLevelFlags, const char *message, gpointer self)
    {
        static_cast<NullArgument *>(self)->messages.push_back(message);
    }

    GLogLevelFlags saved_fatal{};
    guint handler = 0;
    std::vector<std::string> messages;
};

TEST_P(NullArgument, CriticalAndFalse)
{
    const CheckCase &c = GetParam();
    EXPECT_FALSE(c.check(nullptr));
    ASSERT_EQ(messages.size(), 1u);
    const std::string function = std::string("is_valid_") + c.name;
    EXPECT_NE(messages[0].find(function), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("assertion"), std::string::npos) << messages[0];
}

const std::vector<CheckCase> null_cases = {
    {"channel", is_valid_channel, nullptr, false},
    {"strength", is_valid_strength, nullptr, false},
    {"gop_mode", is_valid_gop_mode, nullptr, false},
    {"fps_mode", is_valid_fps_mode, nullptr, false},
    {"max_gop_length", is_valid_max_gop_length, nullptr, false},
    {"min_fps", is_valid_min_fps, nullptr, false},
    {"profile", is_valid_profile, nullptr, false},
    {"profile_level", is_valid_profile_level, nullptr, false},
};

INSTANTIATE_TEST_SUITE_P(Checks, NullArgument, testing::ValuesIn(null_cases), case_name);

std::vector<std::string> strings_of(char **list)
{
    std::vector<std::string> strings;
    for (char **item = list; *item != nullptr; item++)
        strings.emplace_back(*item);
    return strings;
}

struct ListCase {
    const char *name;
    char **(*get)(void);
    std::vector<std::string> items;
    Check check; /* accepts every item */
};

void PrintTo(const ListCase &c, std::ostream *out)
{
    *out << c.name;
}

class List : public testing::TestWithParam<ListCase> {};

TEST_P(List, ItemsInTableOrder)
{
    const ListCase &c = GetParam();
    g_auto(GStrv) list = c.get();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(strings_of(list), c.items);
    EXPECT_EQ(g_strv_length(list), c.items.size());
    for (const std::string &item : c.items)
        EXPECT_TRUE(c.check(item.c_str())) << item;
}

/* Each call hands out a new array of new strings: the caller may change and
 * free it without touching the table or another copy. */
TEST_P(List, IndependentCopies)
{
    const ListCase &c = GetParam();
    g_auto(GStrv) first = c.get();
    g_auto(GStrv) second = c.get();
    ASSERT_NE(first, second);
    for (size_t i = 0; first[i] != nullptr; i++)
        EXPECT_NE(first[i], second[i]) << "slot " << i << " shared";

    first[0][0] = 'X';
    g_free(first[1]);
    first[1] = g_strdup("changed");
    g_clear_pointer(&first, g_strfreev);

    EXPECT_EQ(strings_of(second), c.items);
    g_auto(GStrv) third = c.get();
    EXPECT_EQ(strings_of(third), c.items);
    EXPECT_TRUE(c.check(c.items[0].c_str()));
    EXPECT_TRUE(c.check(c.items[1].c_str()));
}

const std::vector<ListCase> list_cases = {
    {"modes", get_modes, {"fixed", "dynamic"}, is_valid_gop_mode},
    {"strengths", get_strengths, {"off", "10", "20", "30", "40", "50"}, is_valid_strength},
};

INSTANTIATE_TEST_SUITE_P(Lists, List, testing::ValuesIn(list_cases),
                         [](const testing::TestParamInfo<ListCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(Profiles, TableInOrder)
{
    const ProfileEntry *profiles = get_profiles();
    ASSERT_NE(profiles, nullptr);
    EXPECT_STREQ(profiles[0].name, "classic");
    EXPECT_EQ(profiles[0].max_level, 1);
    EXPECT_STREQ(profiles[1].name, "storage");
    EXPECT_EQ(profiles[1].max_level, 1);
    EXPECT_STREQ(profiles[2].name, "networkloadbalancing");
    EXPECT_EQ(profiles[2].max_level, 1);
    EXPECT_EQ(profiles[3].name, nullptr);
}

TEST(Profiles, SameStaticTableEveryCall)
{
    const ProfileEntry *first = get_profiles();
    EXPECT_EQ(get_profiles(), first);
    EXPECT_EQ(get_profiles(), first);
}

/* The level is not compared with the profile's highest level. */
TEST(Profiles, LevelNotBoundByMaxLevel)
{
    ASSERT_EQ(get_profiles()[0].max_level, 1);
    EXPECT_TRUE(is_valid_profile_level("2"));
}

} // namespace
