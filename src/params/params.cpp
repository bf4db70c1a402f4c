/* The value lists and the checks that need nothing but the text. */
#include "params.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <array>

namespace {

/* One list serves both the GOP mode and the FPS mode. */
constexpr std::array<const char *, 3> modes{{"fixed", "dynamic", nullptr}};

constexpr std::array<const char *, 7> strengths{{"off", "10", "20", "30", "40", "50", nullptr}};

constexpr std::array<ProfileEntry, 4> profiles{{
    {"classic", 1},
    {"storage", 1},
    {"networkloadbalancing", 1},
    {nullptr, 0},
}};

constexpr const char *all_channels = "quad";
constexpr long max_gop_length_limit = 1023;
constexpr size_t min_fps_max_bytes = 10;

template <size_t N> char **copy_list(const std::array<const char *, N> &list)
{
    return g_strdupv(const_cast<char **>(list.data()));
}

template <size_t N> gboolean is_member(const std::array<const char *, N> &list, const char *text)
{
    for (const char *entry : list) {
        if (entry != nullptr && g_strcmp0(entry, text) == 0)
            return TRUE;
    }
    return FALSE;
}

/* The leading decimal number of text, as strtol reads it (leading white
 * space and a sign accepted, text after the number ignored, no number reads
 * as 0). False when it does not fit a long: strtol then saturates, and on a
 * 32-bit long a saturated value could still look like a plain number. The
 * full long is range-checked, never a truncated int, so "4294967297" is not
 * taken for 1. */
bool leading_number(const char *text, long *number)
{
    errno = 0;
    *number = strtol(text, nullptr, 10);
    return errno != ERANGE;
}

/* Whether text starts with the white space a denominator may have before
 * it, space and tab only, then anything but other white space: strtol would
 * also skip CR, LF, VT and FF, which would put a line break into the
 * status documents. */
bool blank_before_number(const char *text)
{
    while (*text == ' ' || *text == '\t')
        text++;
    return !isspace(static_cast<unsigned char>(*text));
}

} // namespace

char **get_modes(void)
{
    return copy_list(modes);
}

char **get_strengths(void)
{
    return copy_list(strengths);
}

const ProfileEntry *get_profiles(void)
{
    return profiles.data();
}

gboolean is_valid_strength(const char *strength)
{
    g_return_val_if_fail(strength != nullptr, FALSE);
    return is_member(strengths, strength);
}

gboolean is_valid_gop_mode(const char *mode)
{
    g_return_val_if_fail(mode != nullptr, FALSE);
    return is_member(modes, mode);
}

gboolean is_valid_fps_mode(const char *mode)
{
    g_return_val_if_fail(mode != nullptr, FALSE);
    return is_member(modes, mode);
}

gboolean is_valid_profile(const char *profile)
{
    g_return_val_if_fail(profile != nullptr, FALSE);
    for (const ProfileEntry *entry = profiles.data(); entry->name != nullptr; entry++) {
        if (g_strcmp0(entry->name, profile) == 0)
            return TRUE;
    }
    return FALSE;
}

int channel_number(const char *channel)
{
    g_return_val_if_fail(channel != nullptr, -1);
    if (g_strcmp0(channel, all_channels) == 0)
        return 0;
    if (!g_ascii_isdigit(channel[0]))
        return -1;
    long number = 0;
    if (!leading_number(channel, &number) || number < 1 || number > G_MAXINT)
        return -1;
    return static_cast<int>(number);
}

/* A maximum GOP length from 1 to 1023; text after the number is ignored. */
gboolean is_valid_max_gop_length(const char *length)
{
    g_return_val_if_fail(length != nullptr, FALSE);
    long number = 0;
    if (!leading_number(length, &number))
        return FALSE;
    return number >= 1 && number <= max_gop_length_limit;
}

/* A whole number ("25") or a fraction with a positive denominator ("25/2"),
 * at most 10 bytes; the denominator may start with spaces, tabs and a sign. */
gboolean is_valid_min_fps(const char *fps)
{
    g_return_val_if_fail(fps != nullptr, FALSE);
    if (strlen(fps) > min_fps_max_bytes || !isdigit(static_cast<unsigned char>(fps[0])))
        return FALSE;
    char *end = nullptr;
    long numerator = strtol(fps, &end, 10);
    if (numerator < 0)
        return FALSE;
    if (*end == '\0')
        return TRUE;
    if (*end != '/')
        return FALSE;
    const char *denominator_text = end + 1;
    if (!blank_before_number(denominator_text))
        return FALSE;
    long denominator = strtol(denominator_text, &end, 10);
    return denominator > 0 && *end == '\0';
}

/* A non-negative level that fits the service's signed 32-bit value; text
 * after the number is ignored. */
gboolean is_valid_profile_level(const char *level)
{
    g_return_val_if_fail(level != nullptr, FALSE);
    char *end = nullptr;
    errno = 0;
    gint64 value = g_ascii_strtoll(level, &end, 10);
    if (end == level || errno == ERANGE)
        return FALSE;
    return value >= 0 && value <= G_MAXINT32;
}
