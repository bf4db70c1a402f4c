/* The CGI request library against a table of request environments and
 * bodies: each result code and each decoding rule. */
#include <stdio.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture.h"
#include "cgiparser.h"

namespace {

// Gives the library one request at a time through the two inputs a CGI program has: an environment
// array, passed by save() to CGI_save_env(), and standard input, which StandardInput replaces with
// a temporary file. The table checks the result code, the decoded values and whether a query
// exists; the Body tests also check which bytes were left unread. The library keeps the request
// between calls, so the order is fixed: set up the input, save, look values up, then CGI_cleanup()
// before the next request.
struct RequestCase {
    const char *name;
    // An entry such as "CONTENT_LENGTH=" is set but empty, which is a different input from a
    // variable that is not listed; the table has cases for both.
    std::vector<std::string> environment;
    // Independent of CONTENT_LENGTH: it may be shorter, as in body_short (10 announced, 3
    // present), and it may contain NUL bytes.
    std::string body;
    int result;
    /* Expected values by key; std::nullopt: the key is absent. */
    std::map<std::string, std::optional<std::string>> values;
};

/* A request body on standard input, as the web server gives it: a file
 * whose read position shows how much of it the library consumed. */
class StandardInput {
  public:
    // Must be constructed before the library reads, since it swaps descriptor 0 for the whole
    // process until the destructor puts it back.
    explicit StandardInput(const std::string &bytes)
    {
        file_ = tmpfile();
        // Written by size and not as a C string, so a body with a NUL inside arrives whole.
        fwrite(bytes.data(), 1, bytes.size(), file_);
        // Readers go to the descriptor and do not see stdio's buffer; without the flush they could
        // find an empty file.
        fflush(file_);
        // A duplicated descriptor shares the file offset, so the offset has to be back at 0 before
        // anything reads through descriptor 0.
        rewind(file_);
        // Keeps the real standard input open under another number, because the dup2() below closes
        // descriptor 0.
        saved_ = dup(STDIN_FILENO);
        dup2(fileno(file_), STDIN_FILENO);
    }
    ~StandardInput()
    {
        // Restoring comes first: it needs saved_ still open, and it also drops the duplicate of
        // the temporary file held on descriptor 0.
        dup2(saved_, STDIN_FILENO);
        close(saved_);
        // Closing the last descriptor of a tmpfile() also deletes the file.
        fclose(file_);
    }
    // Returns what is left from the shared offset to the end of the file. It moves that offset, so
    // a second call returns an empty string. Bytes the library had taken from the descriptor, even
    // if only into a buffer, would be missing here.
    std::string rest() const
    {
        std::string bytes;
        char chunk[256];
        ssize_t n = 0;
        // Ends at 0, the end of the file, and also at -1, so a read error looks like the end.
        while ((n = read(STDIN_FILENO, chunk, sizeof chunk)) > 0)
            bytes.append(chunk, (size_t)n);
        return bytes;
    }

  private:
    FILE *file_ = nullptr;
    int saved_ = -1;
};

/* Runs CGI_save_env on an environment; the caller calls CGI_cleanup. */
int save(const std::vector<std::string> &environment)
{
    // This array is gone once save() returns, and a caller's braced list of strings is gone after
    // its statement. Later lookups therefore also test that the library does not depend on the
    // caller's memory.
    std::vector<char *> envp;
    for (const std::string &entry : environment)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);
    // A writable array, since argv holds char pointers and a string literal is const.
    char program[] = "test.cgi";
    char *argv[] = {program, nullptr};
    return CGI_save_env(1, argv, envp.data());
}

// The smallest length over the cap, as text for CONTENT_LENGTH.
const std::string big_length = std::to_string(CGI_MAX_CONTENT_LENGTH + 1);
// Exactly at the cap: the 2 bytes of "a=" plus CGI_MAX_CONTENT_LENGTH - 2 of value. One more byte
// makes it too large. Both constants must stay above the table, which copies them during static
// initialization in the order of definition.
const std::string max_body = "a=" + std::string(CGI_MAX_CONTENT_LENGTH - 2, 'x');

// A failing request usually lists no values, leaving the result code and the absence of a query to
// be checked. When adding a POST case, count the body: "schemaversion=1" is 13 + 1 + 1 = 15 bytes,
// hence CONTENT_LENGTH=15. A body with a NUL needs the std::string constructor with a length, as
// in raw_nul_in_body, because a plain literal would end at the NUL.
const std::vector<RequestCase> request_cases = {
    {"get_with_parameter",
     {"REQUEST_METHOD=GET", "QUERY_STRING=schemaversion=1.3"},
     "",
     CGI_OK,
     {{"schemaversion", "1.3"}, {"other", std::nullopt}}},
    {"head_like_get",
     {"REQUEST_METHOD=HEAD", "QUERY_STRING=schemaversion=1"},
     "",
     CGI_OK,
     {{"schemaversion", "1"}}},
    {"get_empty_query",
     {"REQUEST_METHOD=GET", "QUERY_STRING="},
     "",
     CGI_NO_PARAMETERS,
     {{"schemaversion", std::nullopt}}},
    {"get_absent_query", {"REQUEST_METHOD=GET"}, "", CGI_NO_PARAMETERS, {}},
    {"only_separators", {"REQUEST_METHOD=GET", "QUERY_STRING=&&"}, "", CGI_NO_PARAMETERS, {}},
    {"percent_escapes",
     {"REQUEST_METHOD=GET", "QUERY_STRING=schemaversion=1%2E3&k%61y=%41%62"},
     "",
     CGI_OK,
     {{"schemaversion", "1.3"}, {"kay", "Ab"}}},
    {"plus_is_space",
     {"REQUEST_METHOD=GET", "QUERY_STRING=a=x+y&b=%2B"},
     "",
     CGI_OK,
     {{"a", "x y"}, {"b", "+"}}},
    {"key_without_equals",
     {"REQUEST_METHOD=GET", "QUERY_STRING=flag&a=1"},
     "",
     CGI_OK,
     {{"flag", ""}, {"a", "1"}}},
    {"empty_value_and_empty_pairs",
     {"REQUEST_METHOD=GET", "QUERY_STRING=&a=&&b=2&"},
     "",
     CGI_OK,
     {{"a", ""}, {"b", "2"}}},
    {"value_keeps_later_equals",
     {"REQUEST_METHOD=GET", "QUERY_STRING=a=b=c"},
     "",
     CGI_OK,
     {{"a", "b=c"}}},
    {"first_occurrence_counts",
     {"REQUEST_METHOD=GET", "QUERY_STRING=a=1&a=2"},
     "",
     CGI_OK,
     {{"a", "1"}}},
    {"names_are_case_sensitive",
     {"REQUEST_METHOD=GET", "QUERY_STRING=SchemaVersion=1"},
     "",
     CGI_OK,
     {{"schemaversion", std::nullopt}, {"SchemaVersion", "1"}}},
    {"post_body",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded", "CONTENT_LENGTH=15"},
     "schemaversion=1",
     CGI_OK,
     {{"schemaversion", "1"}}},
    {"post_type_with_charset",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=Application/X-WWW-Form-URLEncoded; charset=UTF-8",
      "CONTENT_LENGTH=3"},
     "a=1",
     CGI_OK,
     {{"a", "1"}}},
    {"post_body_then_query",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded", "CONTENT_LENGTH=3",
      "QUERY_STRING=a=2&b=3"},
     "a=1",
     CGI_OK,
     {{"a", "1"}, {"b", "3"}}},
    {"post_empty_body_query_only",
     {"REQUEST_METHOD=POST", "CONTENT_LENGTH=0", "QUERY_STRING=b=3"},
     "",
     CGI_OK,
     {{"b", "3"}}},
    {"post_empty_body", {"REQUEST_METHOD=POST", "CONTENT_LENGTH=0"}, "", CGI_NO_PARAMETERS, {}},
    {"post_at_cap",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
      "CONTENT_LENGTH=" + std::to_string(CGI_MAX_CONTENT_LENGTH)},
     max_body,
     CGI_OK,
     {{"a", max_body.substr(2)}}},
    /* Without CONTENT_LENGTH there is no body, whatever standard input
     * holds; empty variables are unset ones. */
    {"post_without_length",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded", "QUERY_STRING=b=3"},
     "a=1",
     CGI_OK,
     {{"a", std::nullopt}, {"b", "3"}}},
    {"post_without_length_or_type", {"REQUEST_METHOD=POST"}, "a=1", CGI_NO_PARAMETERS, {}},
    {"post_empty_type_and_length",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=", "CONTENT_LENGTH=", "QUERY_STRING=schemaversion=1.3"},
     "a=1",
     CGI_OK,
     {{"schemaversion", "1.3"}, {"a", std::nullopt}}},
    {"post_empty_type_zero_length",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=", "CONTENT_LENGTH=0", "QUERY_STRING=schemaversion=1.3"},
     "",
     CGI_OK,
     {{"schemaversion", "1.3"}}},
    {"post_empty_type_with_body",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=", "CONTENT_LENGTH=3"},
     "a=1",
     CGI_ERR_CONTENT_TYPE,
     {}},
    /* A body without a length, as a server passes a chunked one: standard
     * input to its end. */
    {"chunked_body_then_query",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
      "HTTP_TRANSFER_ENCODING=chunked", "QUERY_STRING=a=2&b=3"},
     "a=1",
     CGI_OK,
     {{"a", "1"}, {"b", "3"}}},
    {"chunked_empty_length_is_unset",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
      "CONTENT_LENGTH=", "HTTP_TRANSFER_ENCODING=chunked"},
     "a=1",
     CGI_OK,
     {{"a", "1"}}},
    {"chunked_empty_body_without_type",
     {"REQUEST_METHOD=POST", "HTTP_TRANSFER_ENCODING=chunked"},
     "",
     CGI_NO_PARAMETERS,
     {}},
    {"chunked_at_cap",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
      "HTTP_TRANSFER_ENCODING=chunked"},
     max_body,
     CGI_OK,
     {{"a", max_body.substr(2)}}},
    {"chunked_over_cap",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
      "HTTP_TRANSFER_ENCODING=chunked"},
     max_body + "x",
     CGI_ERR_LENGTH_TOO_LARGE,
     {}},
    {"chunked_body_without_type",
     {"REQUEST_METHOD=POST", "HTTP_TRANSFER_ENCODING=chunked"},
     "a=1",
     CGI_ERR_CONTENT_TYPE,
     {}},
    {"chunked_other_type",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=text/plain", "HTTP_TRANSFER_ENCODING=chunked"},
     "a=1",
     CGI_ERR_CONTENT_TYPE,
     {}},
    /* A server that passes the chunked framing on: not form data. */
    {"chunked_framing_left_in",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
      "HTTP_TRANSFER_ENCODING=chunked"},
     "11\r\nschemaversion=1.3\r\n0\r\n\r\n",
     CGI_ERR_CONTENT_TYPE,
     {}},
    {"chunked_bare_line_feed",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
      "HTTP_TRANSFER_ENCODING=chunked"},
     "a=1\n",
     CGI_ERR_CONTENT_TYPE,
     {}},
    /* A carriage return alone is framing too: a chunked body cut after
     * it, or one whose lines end in CR only. */
    {"chunked_bare_carriage_return_at_end",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
      "HTTP_TRANSFER_ENCODING=chunked"},
     "a=1\r",
     CGI_ERR_CONTENT_TYPE,
     {}},
    {"chunked_bare_carriage_return_inside",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
      "HTTP_TRANSFER_ENCODING=chunked"},
     "3\ra=1\r0\r\r",
     CGI_ERR_CONTENT_TYPE,
     {}},
    {"chunked_length_still_strict",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded", "CONTENT_LENGTH=x",
      "HTTP_TRANSFER_ENCODING=chunked"},
     "a=1",
     CGI_ERR_LENGTH_INVALID,
     {}},
    {"empty_transfer_encoding_is_unset",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
      "HTTP_TRANSFER_ENCODING="},
     "a=1",
     CGI_NO_PARAMETERS,
     {}},
    {"no_environment", {"QUERY_STRING=a=1"}, "", CGI_ERR_NO_ENVIRONMENT, {}},
    {"unsupported_method", {"REQUEST_METHOD=PUT", "QUERY_STRING=a=1"}, "", CGI_ERR_METHOD, {}},
    {"method_is_case_sensitive", {"REQUEST_METHOD=get"}, "", CGI_ERR_METHOD, {}},
    {"post_other_type",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=multipart/form-data; boundary=x", "CONTENT_LENGTH=3"},
     "a=1",
     CGI_ERR_CONTENT_TYPE,
     {}},
    {"post_type_prefix_only",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencodedx", "CONTENT_LENGTH=3"},
     "a=1",
     CGI_ERR_CONTENT_TYPE,
     {}},
    {"post_body_without_type",
     {"REQUEST_METHOD=POST", "CONTENT_LENGTH=3"},
     "a=1",
     CGI_ERR_CONTENT_TYPE,
     {}},
    {"length_with_sign",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded", "CONTENT_LENGTH=+3"},
     "a=1",
     CGI_ERR_LENGTH_INVALID,
     {}},
    {"length_with_space",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded", "CONTENT_LENGTH= 3"},
     "a=1",
     CGI_ERR_LENGTH_INVALID,
     {}},
    {"length_negative",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded", "CONTENT_LENGTH=-1"},
     "a=1",
     CGI_ERR_LENGTH_INVALID,
     {}},
    {"length_over_cap",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
      "CONTENT_LENGTH=" + big_length},
     "a=1",
     CGI_ERR_LENGTH_TOO_LARGE,
     {}},
    {"length_beyond_64_bits",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
      "CONTENT_LENGTH=99999999999999999999999"},
     "a=1",
     CGI_ERR_LENGTH_TOO_LARGE,
     {}},
    {"body_short",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded", "CONTENT_LENGTH=10"},
     "a=1",
     CGI_ERR_BODY_SHORT,
     {}},
    {"escape_one_digit", {"REQUEST_METHOD=GET", "QUERY_STRING=a=%4"}, "", CGI_ERR_ESCAPE, {}},
    {"escape_not_hex", {"REQUEST_METHOD=GET", "QUERY_STRING=a=%zz"}, "", CGI_ERR_ESCAPE, {}},
    {"escape_bare_percent", {"REQUEST_METHOD=GET", "QUERY_STRING=a=1&b=%"}, "", CGI_ERR_ESCAPE, {}},
    {"escape_in_key", {"REQUEST_METHOD=GET", "QUERY_STRING=%g1=1"}, "", CGI_ERR_ESCAPE, {}},
    {"escaped_nul_in_value",
     {"REQUEST_METHOD=GET", "QUERY_STRING=schemaversion=1%00.3"},
     "",
     CGI_ERR_NUL,
     {}},
    {"escaped_nul_in_key", {"REQUEST_METHOD=GET", "QUERY_STRING=a%00=1"}, "", CGI_ERR_NUL, {}},
    {"raw_nul_in_body",
     {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded", "CONTENT_LENGTH=5"},
     std::string("a=1\0b", 5),
     CGI_ERR_NUL,
     {}},
};

/* Names the case in test listings instead of dumping its bytes. */
void PrintTo(const RequestCase &c, std::ostream *out)
{
    *out << c.name;
}

// Holds no state of its own; it only ties the parameter type to the test, which runs once for each
// row.
class RequestTable : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestTable, ResultAndValues)
{
    const RequestCase &request = GetParam();
    // Stays in scope to the end of the test, so standard input is restored after the checks too.
    StandardInput input(request.body);
    // A wrong code does not stop the test, so the values are still compared and reported.
    EXPECT_EQ(save(request.environment), request.result);
    for (const auto &[key, value] : request.values) {
        const char *found = CGI_get_value(key.c_str());
        // Absent and empty are told apart: for "flag&a=1" the key flag must give "", while a key
        // that was not sent must give a null pointer.
        if (value.has_value()) {
            // Fatal, unlike the other checks, because the next line builds a std::string from the
            // pointer and that is undefined for null.
            ASSERT_NE(found, nullptr) << key;
            EXPECT_EQ(std::string(found), *value) << key;
        } else {
            EXPECT_EQ(found, nullptr) << key;
        }
    }
    /* A query exactly when there are parameters to read. */
    EXPECT_EQ(CGI_get_query() != nullptr, request.result == CGI_OK);
    // Comes after the last lookup, and is called for refused requests as well.
    CGI_cleanup();
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestTable, testing::ValuesIn(request_cases),
                         [](const testing::TestParamInfo<RequestCase> &info) {
                             // The name becomes the last part of the test's full name, for example
                             // Requests/RequestTable.ResultAndValues/post_body. GoogleTest accepts
                             // only letters, digits and underscores there and requires each name
                             // to be unique, so the rows use no spaces.
                             return std::string(info.param.name);
                         });

TEST(Body, ReadsExactlyContentLength)
{
    // The form data is 17 + 1 + 6 = 24 bytes, "schemaversion=1.3", "&" and "tail=1"; NEXT lies
    // beyond the announced length.
    StandardInput input("schemaversion=1.3&tail=1NEXT");
    EXPECT_EQ(save({"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
                    "CONTENT_LENGTH=24"}),
              CGI_OK);
    // One byte too many would show up here as "1N".
    EXPECT_STREQ(CGI_get_value("tail"), "1");
    // All four bytes are still unread, so the library did not read ahead either.
    EXPECT_EQ(input.rest(), "NEXT");
    CGI_cleanup();
}

/* A length, when the server gives one, bounds the read even when it also
 * names a transfer coding. */
TEST(Body, LengthBeatsTransferEncoding)
{
    // Of these 7 bytes the length covers 3. Read to its end, as a chunked body is, the input would
    // give "1NEXT" and leave nothing.
    StandardInput input("a=1NEXT");
    EXPECT_EQ(save({"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
                    "CONTENT_LENGTH=3", "HTTP_TRANSFER_ENCODING=chunked"}),
              CGI_OK);
    EXPECT_STREQ(CGI_get_value("a"), "1");
    EXPECT_EQ(input.rest(), "NEXT");
    CGI_cleanup();
}

// With neither a length nor a transfer coding, the input must be left untouched, not read and then
// dropped. As there is no query string either, the request has no parameters.
TEST(Body, NoLengthReadsNothing)
{
    StandardInput input("a=1");
    EXPECT_EQ(save({"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded"}),
              CGI_NO_PARAMETERS);
    EXPECT_EQ(input.rest(), "a=1");
    CGI_cleanup();
}

/* A body without a length is read one byte past the cap, no further. */
TEST(Body, ChunkedOverCapStopsOneBytePast)
{
    // The first digit, 0, is the one byte past the cap. Reading it is what tells a body that is
    // too large from one that ends exactly at the cap, which is accepted.
    StandardInput input(max_body + "0123456789");
    EXPECT_EQ(save({"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
                    "HTTP_TRANSFER_ENCODING=chunked"}),
              CGI_ERR_LENGTH_TOO_LARGE);
    EXPECT_EQ(input.rest(), "123456789");
    // The part that was read begins with a well-formed "a=", yet nothing of a refused body may be
    // handed out.
    EXPECT_EQ(CGI_get_value("a"), nullptr);
    CGI_cleanup();
}

// Here the announced length alone is enough to refuse, so all 3 bytes stay unread. Without a
// length, the excess can be noticed only by reading.
TEST(Body, OverCapReadsNothing)
{
    StandardInput input("a=1");
    EXPECT_EQ(save({"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
                    "CONTENT_LENGTH=" + big_length}),
              CGI_ERR_LENGTH_TOO_LARGE);
    EXPECT_EQ(input.rest(), "a=1");
    CGI_cleanup();
}

TEST(Query, IsTheFormDataAsReceived)
{
    StandardInput input("a=1");
    // Fatal, since the comparison below means nothing unless the request was saved.
    ASSERT_EQ(save({"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
                    "CONTENT_LENGTH=3", "QUERY_STRING=b=%32"}),
              CGI_OK);
    // The body comes first and the query string is joined on with "&". The escape stays as sent:
    // %32 is not turned into "2" here, although CGI_get_value() returns decoded text.
    EXPECT_STREQ(CGI_get_query(), "a=1&b=%32");
    CGI_cleanup();
    /* Nothing of a request outlives its clean-up. */
    EXPECT_EQ(CGI_get_query(), nullptr);
    // A value that could be read before the clean-up is now reported like a key that was never
    // sent.
    EXPECT_EQ(CGI_get_value("a"), nullptr);
}

TEST(Header, AnnouncesXml)
{
    // Compared as a whole, because the empty line matters as much as the type: it ends the header,
    // and what is printed next is the document.
    EXPECT_EQ(capture_stdout(CGI_xml_setup), "Content-Type: text/xml; charset=utf-8\n\n");
}

} // namespace
