/* The schema-version list and the error document, byte for byte. */
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture.h"
#include "cgiparser.h"
#include "response.h"

namespace {

const std::string expected_dir = BRENVO_EXPECTED_DIR;

TEST(SchemaVersions, WholeListNewestFirst)
{
    EXPECT_EQ(capture_stdout(print_schema_versions),
              read_file(expected_dir + "/schema_versions.xml"));
}

struct ErrorCase {
    int code;
    const char *description_line;
};

const std::vector<ErrorCase> error_cases = {
    {10, "<Description>An internal error occured while processing the request.</Description>"},
    {20, "<Description>Invalid Channel.</Description>"},
    {30, "<Description>Invalid Action.</Description>"},
    {40, "<Description>Invalid Version.</Description>"},
    {50, "<Description>Invalid Brenvo strength.</Description>"},
    {60, "<Description>Invalid GOP Mode</Description>"},
    {70, "<Description>Invalid Maximum GOP Length</Description>"},
    {80, "<Description>Invalid Fps Mode</Description>"},
    {90, "<Description>Invalid Minimum Fps</Description>"},
    {100, "<Description>Invalid Profile</Description>"},
    {110, "<Description>Invalid Profile Level</Description>"},
    {0, "<ErrorDescription>General Error</ErrorDescription>"},
    {45, "<ErrorDescription>General Error</ErrorDescription>"},
    {115, "<ErrorDescription>General Error</ErrorDescription>"},
    {-1, "<ErrorDescription>General Error</ErrorDescription>"},
};

void PrintTo(const ErrorCase &c, std::ostream *out)
{
    *out << c.code;
}

class ErrorTable : public testing::TestWithParam<ErrorCase> {};

/* Every error document is the code-40 document with its code and
 * description lines replaced. */
TEST_P(ErrorTable, CodeAndDescription)
{
    const ErrorCase &c = GetParam();
    std::string expected = read_file(expected_dir + "/error_40.xml");
    const std::string code40 =
        "<ErrorCode>40</ErrorCode>\n<Description>Invalid Version.</Description>\n";
    size_t at = expected.find(code40);
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, code40.size(),
                     "<ErrorCode>" + std::to_string(c.code) + "</ErrorCode>\n" +
                         c.description_line + "\n");
    EXPECT_EQ(capture_stdout([&] { print_general_error(c.code); }), expected);
}

/* The rendered document is the written one without its CGI header; the
 * header that a document written without the request library carries is
 * the one the library writes. */
TEST_P(ErrorTable, RenderedAsWritten)
{
    const int code = GetParam().code;
    char rendered[BRENVO_ERROR_DOCUMENT_BYTES];
    int length = render_general_error(code, rendered, sizeof rendered);
    ASSERT_GT(length, 0);
    EXPECT_EQ(static_cast<size_t>(length), strlen(rendered));
    EXPECT_EQ(capture_stdout([&] { print_general_error(code); }),
              capture_stdout(CGI_xml_setup) + rendered);
    EXPECT_EQ(capture_stdout(CGI_xml_setup), BRENVO_CGI_XML_HEADER);
}

INSTANTIATE_TEST_SUITE_P(Codes, ErrorTable, testing::ValuesIn(error_cases),
                         [](const testing::TestParamInfo<ErrorCase> &info) {
                             int code = info.param.code;
                             return code < 0 ? "minus_" + std::to_string(-code)
                                             : std::to_string(code);
                         });

/* A buffer one byte short of the document and its NUL is refused, and the
 * longest code number still fits the room the header promises. */
TEST(RenderedError, RoomChecked)
{
    char rendered[BRENVO_ERROR_DOCUMENT_BYTES];
    int length = render_general_error(10, rendered, sizeof rendered);
    ASSERT_GT(length, 0);
    EXPECT_EQ(render_general_error(10, rendered, static_cast<size_t>(length)), -1);
    EXPECT_EQ(render_general_error(10, rendered, static_cast<size_t>(length) + 1), length);
    EXPECT_GT(render_general_error(G_MININT, rendered, sizeof rendered), 0);
}

} // namespace
