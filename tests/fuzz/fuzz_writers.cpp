/* Fuzz target: the response writers with arbitrary values.
 *
 * Input: the first byte chooses the document (its value modulo 8, so the
 * digits '0' to '7' name them in order):
 *   0 schema versions     1 error (code)        2 status (8 values a block)
 *   3 general success     4 strengths (list)    5 GOP modes (list)
 *   6 FPS modes (list)    7 profiles (name, level pairs)
 * The rest is split on NUL bytes into the values; codes and levels are read
 * as decimal numbers and wrap to int. Each value is a heap block of exactly
 * its size, so that a read past its terminator is caught.
 *
 * The document is captured from the standard output descriptor, its CGI
 * header stripped, and the body parsed with libxml2: it must be well-formed
 * XML 1.0 with the element structure of its kind, every value in an element
 * of its own; a value made only of XML characters must come back unchanged.
 * Anything else aborts. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <glib.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <string>
#include <string_view>
#include <vector>

#include "response.h"

namespace {

int captured_output = -1;
const char *document_kind = "";

[[noreturn]] void fail(const char *what, std::string_view output)
{
    fprintf(stderr, "fuzz_writers: %s document: %s\n--- output ---\n", document_kind, what);
    for (unsigned char c : output)
        fprintf(stderr, (c >= 0x20 && c < 0x7f) || c == '\n' ? "%c" : "\\x%02x", c);
    fprintf(stderr, "\n--- end ---\n");
    abort();
}

/* ---- Input ---- */

/* Values as the writers take them: NUL-terminated, each allocated to size. */
class Values {
  public:
    Values(const uint8_t *data, size_t size)
    {
        std::string_view rest(reinterpret_cast<const char *>(data), size);
        while (!rest.empty()) {
            size_t nul = rest.find('\0');
            std::string_view value = rest.substr(0, nul);
            strings_.push_back(g_strndup(value.data(), value.size()));
            rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
        }
    }
    ~Values()
    {
        for (char *value : strings_)
            g_free(value);
    }
    Values(const Values &) = delete;
    Values &operator=(const Values &) = delete;

    size_t size() const { return strings_.size(); }
    const char *at(size_t i) const { return i < strings_.size() ? strings_[i] : ""; }
    int number_at(size_t i) const
    {
        gint64 value = g_ascii_strtoll(at(i), nullptr, 10);
        return static_cast<int>(static_cast<guint32>(value));
    }
    /* A string list of every value: a new array of the same strings. */
    std::vector<char *> list() const
    {
        std::vector<char *> list = strings_;
        list.push_back(nullptr);
        return list;
    }

  private:
    std::vector<char *> strings_;
};

/* ---- Expected structure ---- */

/* What an element holds besides its child elements. */
enum class Content {
    blank, /* white space only */
    text,  /* some text, not compared */
    value, /* a value written by the caller */
};

struct Element {
    std::string name;
    std::vector<Element> children;
    Content content = Content::blank;
    std::string value;
};

Element leaf(const char *name, std::string value)
{
    return Element{name, {}, Content::value, std::move(value)};
}

Element parent(const char *name, std::vector<Element> children = {})
{
    return Element{name, std::move(children), Content::blank, {}};
}

std::string decimal(int value)
{
    return std::to_string(value);
}

bool has_description(int code)
{
    return code >= 10 && code <= 110 && code % 10 == 0;
}

Element schema_versions_document()
{
    std::vector<Element> versions;
    for (const char *version : {"1.3", "1.2", "1.1", "1.0"})
        versions.push_back(
            parent("SchemaVersion", {leaf("VersionNumber", version), leaf("Deprecated", "false")}));
    return parent("Success", {parent("GetSchemaVersionsSuccess", std::move(versions))});
}

Element error_document(int code)
{
    Element description{
        has_description(code) ? "Description" : "ErrorDescription", {}, Content::text, {}};
    return parent("Error",
                  {parent("GeneralError", {leaf("ErrorCode", decimal(code)), description})});
}

Element status_document(const Values &values)
{
    static const char *const names[] = {"Channel", "Strength", "GopMode", "MaxGopLength",
                                        "FpsMode", "MinFps",   "Profile", "ProfileLevel"};
    std::vector<Element> blocks;
    for (size_t first = 0; first < values.size(); first += 8) {
        Element block = parent("Status");
        for (size_t i = 0; i < 8; i++)
            block.children.push_back(leaf(names[i], values.at(first + i)));
        blocks.push_back(std::move(block));
    }
    return parent("Success", {parent("GetStatusSuccess", std::move(blocks))});
}

Element list_document(const char *list_name, const char *item_name, const Values &values)
{
    Element list = parent(list_name);
    for (size_t i = 0; i < values.size(); i++)
        list.children.push_back(leaf(item_name, values.at(i)));
    return parent("Success", {list});
}

Element profiles_document(const Values &values)
{
    Element list = parent("ListProfilesSuccess");
    for (size_t i = 0; i < values.size(); i += 2)
        list.children.push_back(
            parent("Profile", {leaf("Name", values.at(i)),
                               leaf("MaxLevel", decimal(values.number_at(i + 1)))}));
    return parent("Success", {list});
}

/* Writes one document of the kind the selector names; returns the element
 * expected inside the root. */
Element write_document(unsigned selector, const Values &values)
{
    switch (selector % 8) {
    case 0:
        document_kind = "schema versions";
        print_schema_versions();
        return schema_versions_document();
    case 1:
        document_kind = "error";
        print_general_error(values.number_at(0));
        return error_document(values.number_at(0));
    case 2:
        document_kind = "status";
        print_status_header();
        for (size_t first = 0; first < values.size(); first += 8)
            print_status(values.at(first), values.at(first + 1), values.at(first + 2),
                         values.at(first + 3), values.at(first + 4), values.at(first + 5),
                         values.at(first + 6), values.at(first + 7));
        print_status_footer();
        return status_document(values);
    case 3:
        document_kind = "general success";
        print_general_success();
        return parent("Success", {parent("GeneralSuccess")});
    case 4:
        document_kind = "strengths";
        print_strengths(values.list().data());
        return list_document("ListStrengthsSuccess", "Strength", values);
    case 5:
        document_kind = "GOP modes";
        print_gop_modes(values.list().data());
        return list_document("ListGopModesSuccess", "GopMode", values);
    case 6:
        document_kind = "FPS modes";
        print_fps_modes(values.list().data());
        return list_document("ListFpsModesSuccess", "FpsMode", values);
    default: {
        document_kind = "profiles";
        std::vector<ProfileEntry> table;
        for (size_t i = 0; i < values.size(); i += 2)
            table.push_back({values.at(i), values.number_at(i + 1)});
        table.push_back({nullptr, 0});
        print_profiles(table.data());
        return profiles_document(values);
    }
    }
}

/* ---- Checks ---- */

/* Text that XML 1.0 can carry: UTF-8 of the characters of its Char
 * production. */
bool is_xml_text(const std::string &text)
{
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return false;
    for (const char *p = text.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        bool allowed = c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) ||
                       (c >= 0xe000 && c <= 0xfffd) || c >= 0x10000;
        if (!allowed)
            return false;
    }
    return true;
}

/* A parser turns a literal carriage return into a line feed; a writer may
 * write it as it is or as a character reference. */
std::string with_line_ends_normalised(const std::string &text)
{
    std::string result;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\r') {
            result.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n')
                i++;
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

std::string text_of(const xmlNode *node)
{
    std::string text;
    for (const xmlNode *child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)
            text += reinterpret_cast<const char *>(child->content);
    }
    return text;
}

bool is_blank(const std::string &text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

void check_element(const xmlNode *node, const Element &expected, std::string_view output)
{
    if (xmlStrcmp(node->name, reinterpret_cast<const xmlChar *>(expected.name.c_str())) != 0)
        fail(("element " + expected.name + " expected").c_str(), output);
    const xmlNode *child = node->children;
    for (const Element &expected_child : expected.children) {
        while (child != nullptr && child->type != XML_ELEMENT_NODE)
            child = child->next;
        if (child == nullptr)
            fail(("element " + expected_child.name + " missing").c_str(), output);
        check_element(child, expected_child, output);
        child = child->next;
    }
    for (; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            fail("an element more than the document has", output);
    }
    std::string text = text_of(node);
    if (expected.content == Content::blank && !is_blank(text))
        fail(("text inside " + expected.name).c_str(), output);
    if (expected.content == Content::text && is_blank(text))
        fail(("no text inside " + expected.name).c_str(), output);
    if (expected.content == Content::value && is_xml_text(expected.value) &&
        text != expected.value && text != with_line_ends_normalised(expected.value))
        fail(("value of " + expected.name + " changed").c_str(), output);
}

void check_root(const xmlNode *root, std::string_view output)
{
    if (root == nullptr || xmlStrcmp(root->name, BAD_CAST "BrenvoResponse") != 0)
        fail("root element is not BrenvoResponse", output);
    std::string_view ns = root->ns != nullptr ? reinterpret_cast<const char *>(root->ns->href) : "";
    std::string_view path = "/lumeq/http_cgi/brenvo1";
    if (ns.substr(0, 7) != "http://" || ns.size() < path.size() ||
        ns.substr(ns.size() - path.size()) != path)
        fail("root element outside the interface's namespace", output);
    xmlChar *version = xmlGetProp(root, BAD_CAST "SchemaVersion");
    bool current = version != nullptr && xmlStrcmp(version, BAD_CAST "1.3") == 0;
    xmlFree(version);
    if (!current)
        fail("SchemaVersion is not 1.3", output);
}

/* The body after the CGI header, which must announce XML. */
std::string_view body_of(std::string_view output)
{
    size_t end = output.find("\n\n");
    size_t separator = 2;
    size_t crlf = output.find("\r\n\r\n");
    if (crlf != std::string_view::npos && crlf < end) {
        end = crlf;
        separator = 4;
    }
    if (end == std::string_view::npos)
        fail("no end of the CGI header", output);
    g_autofree char *header = g_ascii_strdown(output.data(), static_cast<gssize>(end));
    std::string_view lines = header;
    if (lines.find("content-type:") == std::string_view::npos ||
        lines.find("xml") == std::string_view::npos)
        fail("CGI header does not announce XML", output);
    return output.substr(end + separator);
}

void check_document(std::string_view output, const Element &expected)
{
    std::string_view body = body_of(output);
    xmlDocPtr document =
        xmlReadMemory(body.data(), static_cast<int>(body.size()), "response.xml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (document == nullptr) {
        const xmlError *error = xmlGetLastError();
        std::string what = "not well-formed: ";
        what += error != nullptr && error->message != nullptr ? error->message : "?";
        fail(what.c_str(), output);
    }
    const xmlNode *root = xmlDocGetRootElement(document);
    check_root(root, output);
    const xmlNode *child = root->children;
    while (child != nullptr && child->type != XML_ELEMENT_NODE)
        child = child->next;
    if (child == nullptr)
        fail("empty root element", output);
    check_element(child, expected, output);
    for (child = child->next; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            fail("a second element in the root", output);
    }
    xmlFreeDoc(document);
}

/* ---- Capture ---- */

void start_capture()
{
    fflush(stdout);
    if (ftruncate(captured_output, 0) != 0 || lseek(captured_output, 0, SEEK_SET) != 0)
        abort();
}

std::string end_capture()
{
    fflush(stdout);
    off_t size = lseek(captured_output, 0, SEEK_CUR);
    std::string output(static_cast<size_t>(size), '\0');
    if (size < 0 || pread(captured_output, output.data(), output.size(), 0) != size)
        abort();
    return output;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    /* Standard output becomes a memory file for good: each document is
     * read back from it. The fuzzer's own messages go to stderr. */
    captured_output = memfd_create("response", MFD_CLOEXEC);
    if (captured_output < 0 || dup2(captured_output, STDOUT_FILENO) != STDOUT_FILENO)
        abort();
    xmlInitParser();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    Values values(data + 1, size - 1);
    start_capture();
    Element expected = write_document(data[0], values);
    check_document(end_capture(), expected);
    return 0;
}
