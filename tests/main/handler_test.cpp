/* The request handler against a scripted CGI request library: the order of
 * library calls, the document chosen and the exit status on every path. */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture.h"
#include "fake_cgiparser.h"

/* The handler's main, renamed for this test program. */
int handle_request(int argc, char **argv, char **envp);

namespace {

// Both documents need exactly these calls. The comparison is exact, so looking up a second
// parameter would fail a case.
const std::vector<std::string> full_calls = {"save", "get_query", "get_value(schemaversion)",
                                             "xml_setup", "cleanup"};
// Save results 1, 8 and -1 end the request before the query is asked for, yet cleanup still runs.
// Result 7 goes on to the full sequence.
const std::vector<std::string> unreadable_save = {"save", "cleanup"};
// After a save result of 0 a null query ends the request before any value is looked up; after 7
// the same null query still gets the list.
const std::vector<std::string> unreadable_query = {"save", "get_query", "cleanup"};

struct HandlerCase {
    const char *name;
    FakeRequest request;
    int status;
    const char *document; /* expected file, or "" for no output at all */
    const std::vector<std::string> *calls;
};

const char list[] = "schema_versions.xml";
const char error[] = "error_40.xml";

// The version is matched as text: only an absent one, "1.3" and "1" get the list, so "1.30" gets
// the error document although it is the same number. A refused version still returns 0; -1 goes
// with no output at all.
const std::vector<HandlerCase> handler_cases = {
    {"no_parameters", {7, nullptr, {}}, 0, list, &full_calls},
    {"no_parameters_empty_query", {7, "", {}}, 0, list, &full_calls},
    {"version_absent", {0, "other=1", {{"other", "1.2"}}}, 0, list, &full_calls},
    {"version_current", {0, "q", {{"schemaversion", "1.3"}}}, 0, list, &full_calls},
    {"version_one", {0, "q", {{"schemaversion", "1"}}}, 0, list, &full_calls},
    {"other_parameters_ignored",
     {0, "q", {{"schemaversion", "1"}, {"action", "x"}}},
     0,
     list,
     &full_calls},
    {"listed_but_not_accepted_1_2", {0, "q", {{"schemaversion", "1.2"}}}, 0, error, &full_calls},
    {"listed_but_not_accepted_1_0", {0, "q", {{"schemaversion", "1.0"}}}, 0, error, &full_calls},
    {"trailing_zero", {0, "q", {{"schemaversion", "1.30"}}}, 0, error, &full_calls},
    {"leading_zero", {0, "q", {{"schemaversion", "01"}}}, 0, error, &full_calls},
    {"empty_value", {0, "q", {{"schemaversion", ""}}}, 0, error, &full_calls},
    {"leading_space", {0, "q", {{"schemaversion", " 1.3"}}}, 0, error, &full_calls},
    {"trailing_space", {0, "q", {{"schemaversion", "1.3 "}}}, 0, error, &full_calls},
    {"other_parameter_accepted_value",
     {0, "q", {{"schemaversion", "2"}, {"v", "1.3"}}},
     0,
     error,
     &full_calls},
    {"read_without_query", {0, nullptr, {{"schemaversion", "1.3"}}}, -1, "", &unreadable_query},
    {"save_failed_1", {1, "q", {{"schemaversion", "1.3"}}}, -1, "", &unreadable_save},
    {"save_failed_8", {8, "q", {}}, -1, "", &unreadable_save},
    {"save_failed_negative", {-1, "q", {}}, -1, "", &unreadable_save},
};

/* Names the case in test listings instead of dumping its bytes. */
void PrintTo(const HandlerCase &c, std::ostream *out)
{
    *out << c.name;
}

class HandlerTable : public testing::TestWithParam<HandlerCase> {};

TEST_P(HandlerTable, DocumentStatusAndCalls)
{
    const HandlerCase &c = GetParam();
    // Also empties the call log, so calls from an earlier case in the same process cannot count
    // here.
    fake_cgi_script(c.request);
    char program[] = "getschemaversions.cgi";
    char *argv[] = {program, nullptr};
    char *envp[] = {nullptr};
    int status = 0;
    // The handler runs inside the test process, so -1 is compared as returned, not as the 255 an
    // exit status would show.
    std::string output = capture_stdout([&] { status = handle_request(1, argv, envp); });

    EXPECT_EQ(status, c.status);
    std::string expected =
        *c.document ? read_file(BRENVO_EXPECTED_DIR "/" + std::string(c.document)) : "";
    // The output includes the Content-Type header that the fake CGI_xml_setup() prints, so an
    // expected file has to hold it too.
    EXPECT_EQ(output, expected);
    EXPECT_EQ(fake_cgi_calls(), *c.calls);
}

INSTANTIATE_TEST_SUITE_P(Requests, HandlerTable, testing::ValuesIn(handler_cases),
                         [](const testing::TestParamInfo<HandlerCase> &info) {
                             // The name becomes the end of the test's name, as in
                             // Requests/HandlerTable.DocumentStatusAndCalls/version_one, so it
                             // must be unique and use only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

} // namespace
