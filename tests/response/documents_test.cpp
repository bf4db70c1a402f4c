/* The response documents byte for byte, the escaping of values, and the
 * flush of the status document. */
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture.h"
#include "documents.h"
#include "response.h"

/* Names the case in a failure message (found by argument lookup, so it
 * lives in the namespace of DocumentCase). */
void PrintTo(const DocumentCase &c, std::ostream *out)
{
    *out << c.name;
}

namespace {

const std::string expected_dir = BRENVO_EXPECTED_DIR;

class Document : public testing::TestWithParam<DocumentCase> {};

TEST_P(Document, ByteForByte)
{
    const DocumentCase &c = GetParam();
    const std::string expected = read_file(expected_dir + "/" + c.name + ".xml");
    ASSERT_FALSE(expected.empty()) << "no expected document " << c.name << ".xml";
    EXPECT_EQ(capture_stdout(c.write), expected);
}

INSTANTIATE_TEST_SUITE_P(Writers, Document, testing::ValuesIn(document_cases),
                         [](const testing::TestParamInfo<DocumentCase> &info) {
                             return std::string(info.param.name);
                         });

/* The item line that print_strengths writes for a one-element list. */
std::string strength_line(const char *value)
{
    char *list[] = {const_cast<char *>(value), nullptr};
    const std::string document = capture_stdout([&] { print_strengths(list); });
    const std::string open = "<ListStrengthsSuccess>\n";
    const std::string close = "</ListStrengthsSuccess>\n";
    size_t begin = document.find(open);
    size_t end = document.find(close);
    if (begin == std::string::npos || end == std::string::npos || end < begin)
        return "(no list in the document)";
    begin += open.size();
    return document.substr(begin, end - begin);
}

struct TextCase {
    const char *name;
    const char *value;
    const char *written;
};

void PrintTo(const TextCase &c, std::ostream *out)
{
    *out << c.name;
}

const std::vector<TextCase> text_cases = {
    {"ampersand", "a&b", "a&amp;b"},
    {"less_than", "a<b", "a&lt;b"},
    {"greater_than", "a>b", "a&gt;b"},
    {"double_quote", "a\"b", "a&quot;b"},
    {"apostrophe", "a'b", "a&apos;b"},
    {"entity_is_not_passed_through", "&lt;", "&amp;lt;"},
    {"all_five", "&<>\"'", "&amp;&lt;&gt;&quot;&apos;"},
    {"element_injection", "10</Strength><Strength>20", "10&lt;/Strength&gt;&lt;Strength&gt;20"},
    /* Text without markup characters is written as given. */
    {"empty", "", ""},
    {"plain_word", "networkloadbalancing", "networkloadbalancing"},
    {"fraction", "25/2", "25/2"},
    {"spaces_kept", "  two  spaces ", "  two  spaces "},
    {"printable_ascii",
     " !#$%()*+,-./0123456789:;=?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~",
     " !#$%()*+,-./0123456789:;=?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"},
    {"utf8", "Kan\xc3\xa4l \xe2\x82\xac \xf0\x9f\x8e\xa5",
     "Kan\xc3\xa4l \xe2\x82\xac \xf0\x9f\x8e\xa5"},
    {"tab", "a\tb", "a\tb"},
    {"line_ends", "a\r\nb\n", "a\r\nb\n"},
    /* Allowed in XML, written as references. */
    {"delete", "a\x7f", "a&#x7f;"},
    {"c1_control", "a\xc2\x80", "a&#x80;"},
    /* What XML cannot hold at all becomes U+FFFD. */
    {"control_character", "a\x01z", "a\xef\xbf\xbdz"},
    {"escape_sequence", "\x1b[0m", "\xef\xbf\xbd[0m"},
    {"not_utf8", "a\xffz", "a\xef\xbf\xbdz"},
    {"truncated_utf8", "a\xc3", "a\xef\xbf\xbd"},
    {"noncharacter", "\xef\xbf\xbe", "\xef\xbf\xbd"},
    {"repaired_and_escaped", "&\x02<", "&amp;\xef\xbf\xbd&lt;"},
};

class Text : public testing::TestWithParam<TextCase> {};

TEST_P(Text, WrittenAsCharacterData)
{
    const TextCase &c = GetParam();
    EXPECT_EQ(strength_line(c.value), std::string("<Strength>") + c.written + "</Strength>\n");
}

INSTANTIATE_TEST_SUITE_P(Values, Text, testing::ValuesIn(text_cases),
                         [](const testing::TestParamInfo<TextCase> &info) {
                             return std::string(info.param.name);
                         });

/* The lines between the list's start and end tags of print_strengths(). */
std::string strength_lines(const std::vector<std::string> &values)
{
    std::vector<char *> list;
    for (const std::string &value : values)
        list.push_back(const_cast<char *>(value.c_str()));
    list.push_back(nullptr);
    const std::string document = capture_stdout([&] { print_strengths(list.data()); });
    const std::string open = "<ListStrengthsSuccess>\n";
    const std::string close = "</ListStrengthsSuccess>\n</Success>\n</BrenvoResponse>\n";
    size_t begin = document.find(open);
    if (begin == std::string::npos || document.size() < close.size() ||
        document.compare(document.size() - close.size(), close.size(), close) != 0)
        return "(no whole list in the document)";
    begin += open.size();
    return document.substr(begin, document.size() - close.size() - begin);
}

struct ListCase {
    const char *name;
    std::vector<std::string> values;
    /* What each value is written as; empty: as given. */
    std::vector<std::string> written;
};

void PrintTo(const ListCase &c, std::ostream *out)
{
    *out << c.name;
}

std::vector<std::string> numbered(const char *stem, int count)
{
    std::vector<std::string> values;
    for (int i = 0; i < count; i++)
        values.push_back(stem + std::to_string(i));
    return values;
}

std::string lines_of(const std::vector<std::string> &written)
{
    std::string lines;
    for (const std::string &value : written)
        lines += "<Strength>" + value + "</Strength>\n";
    return lines;
}

/* A list is written whether its lines fit one buffer or not, and whether
 * its values are plain or need escaping: always each value's own line, in
 * order, nothing cut or lost at a buffer's end. */
const std::vector<ListCase> list_cases = {
    {"vocabulary", {"off", "10", "20", "30", "40", "50"}, {}},
    {"escaped_value_among_plain", {"10", "a&b", "20"}, {"10", "a&amp;b", "20"}},
    {"escaped_value_last", {"10", "20", "a<b"}, {"10", "20", "a&lt;b"}},
    {"repaired_value_first", {"a\x01", "10"}, {"a\xef\xbf\xbd", "10"}},
    {"lines_beyond_any_small_buffer", numbered("value-", 200), {}},
    {"one_long_value", {std::string(5000, 'x')}, {}},
    {"empty_values", {"", ""}, {}},
};

class List : public testing::TestWithParam<ListCase> {};

TEST_P(List, EachValueItsLine)
{
    const ListCase &c = GetParam();
    EXPECT_EQ(strength_lines(c.values), lines_of(c.written.empty() ? c.values : c.written));
}

INSTANTIATE_TEST_SUITE_P(Lists, List, testing::ValuesIn(list_cases),
                         [](const testing::TestParamInfo<ListCase> &info) {
                             return std::string(info.param.name);
                         });

/* Every length of a value up to beyond any buffer a writer may gather the
 * lines in: whole, with nothing written past a buffer's end (which the
 * sanitizer build reports). */
TEST(List, EveryLengthWhole)
{
    for (size_t length = 0; length <= 1200; length++) {
        const std::vector<std::string> values = {std::string(length, 'x')};
        ASSERT_EQ(strength_lines(values), lines_of(values)) << "length " << length;
    }
}

/* Every status value goes through the same escaping, each in its own
 * element. */
TEST(Status, EachValueInItsPosition)
{
    const std::string document = capture_stdout([] {
        print_status_header();
        print_status("c&", "s<", "g>", "m\"", "f'", "n&", "p<", "l>");
        print_status_footer();
    });
    EXPECT_NE(document.find("<Status>\n"
                            "<Channel>c&amp;</Channel>\n"
                            "<Strength>s&lt;</Strength>\n"
                            "<GopMode>g&gt;</GopMode>\n"
                            "<MaxGopLength>m&quot;</MaxGopLength>\n"
                            "<FpsMode>f&apos;</FpsMode>\n"
                            "<MinFps>n&amp;</MinFps>\n"
                            "<Profile>p&lt;</Profile>\n"
                            "<ProfileLevel>l&gt;</ProfileLevel>\n"
                            "</Status>\n"),
              std::string::npos)
        << document;
}

off_t written_so_far(void)
{
    struct stat st {};
    if (fstat(STDOUT_FILENO, &st) != 0)
        return -1;
    return st.st_size;
}

/* The status document reaches standard output in one piece: the header and
 * the blocks stay in the stdio buffer until the footer flushes. */
TEST(Status, NothingFlushedBeforeFooter)
{
    fflush(stdout);
    ASSERT_EQ(setvbuf(stdout, nullptr, _IOFBF, BUFSIZ), 0);
    off_t after_header = -1, after_blocks = -1, after_footer = -1;
    const std::string document = capture_stdout([&] {
        print_status_header();
        after_header = written_so_far();
        print_status("1", "off", "fixed", "32", "fixed", "25", "classic", "1");
        print_status("2", "off", "fixed", "32", "fixed", "25", "classic", "1");
        after_blocks = written_so_far();
        print_status_footer();
        after_footer = written_so_far();
    });
    EXPECT_EQ(after_header, 0);
    EXPECT_EQ(after_blocks, 0);
    EXPECT_EQ(after_footer, static_cast<off_t>(document.size()));
    EXPECT_EQ(document.rfind("</BrenvoResponse>\n"), document.size() - 18);
}

} // namespace
