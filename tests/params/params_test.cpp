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

/* One case of value_rules.txt, the table of every setting's values that
 * the settings page's tests read too: whole strings compared as text and
 * case by case for the lists, numbers as strtol reads them. */
struct RuleCase {
    std::string name;
    Check check;
    std::string input;
    bool valid;
};

void PrintTo(const RuleCase &c, std::ostream *out)
{
    *out << c.name << " \"" << c.input << "\"";
}

Check check_of(const char *setting)
{
    static const struct {
        const char *setting;
        Check check;
    } checks[] = {
        {"strength", is_valid_strength},
        {"gopmode", is_valid_gop_mode},
        {"maxgoplength", is_valid_max_gop_length},
        {"fpsmode", is_valid_fps_mode},
        {"minfps", is_valid_min_fps},
        {"profile", is_valid_profile},
        {"profilelevel", is_valid_profile_level},
    };
    for (const auto &entry : checks) {
        if (g_strcmp0(entry.setting, setting) == 0)
            return entry.check;
    }
    return nullptr;
}

/* The table's cases; a line that is neither a comment nor a case stops the
 * test program, so that no case is lost to a typing mistake. */
std::vector<RuleCase> rule_cases()
{
    std::vector<RuleCase> cases;
    g_autofree char *text = nullptr;
    if (!g_file_get_contents(BRENVO_VALUE_RULES, &text, nullptr, nullptr))
        g_error("cannot read %s", BRENVO_VALUE_RULES);
    g_autoptr(GRegex) line_rule = g_regex_new("^(\\S+) +(\\S+) +(yes|no) +(yes|no|list) +\"(.*)\"$",
                                              G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT, nullptr);
    g_auto(GStrv) lines = g_strsplit(text, "\n", -1);
    for (char **line = lines; *line != nullptr; line++) {
        if (**line == '\0' || **line == '#')
            continue;
        g_autoptr(GMatchInfo) match = nullptr;
        if (!g_regex_match(line_rule, *line, G_REGEX_MATCH_DEFAULT, &match))
            g_error("%s: not a case: %s", BRENVO_VALUE_RULES, *line);
        g_autofree char *name = g_match_info_fetch(match, 1);
        g_autofree char *setting = g_match_info_fetch(match, 2);
        g_autofree char *verdict = g_match_info_fetch(match, 3);
        g_autofree char *quoted = g_match_info_fetch(match, 5);
        g_autofree char *input = g_strcompress(quoted);
        Check check = check_of(setting);
        if (check == nullptr)
            g_error("%s: no such setting: %s", BRENVO_VALUE_RULES, setting);
        cases.push_back({name, check, input, g_strcmp0(verdict, "yes") == 0});
    }
    return cases;
}

std::string rule_name(const testing::TestParamInfo<RuleCase> &info)
{
    return info.param.name;
}

class Rule : public testing::TestWithParam<RuleCase> {};

TEST_P(Rule, ProgramCheck)
{
    const RuleCase &c = GetParam();
    EXPECT_EQ(c.check(c.input.c_str()) != FALSE, c.valid);
}

INSTANTIATE_TEST_SUITE_P(Checks, Rule, testing::ValuesIn(rule_cases()), rule_name);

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
