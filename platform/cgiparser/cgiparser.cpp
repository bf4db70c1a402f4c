/*
 * libcgiparser: a CGI/1.1 request reader for form parameters.
 *
 * The request is captured once into process-wide state: the form data as
 * received, and its decoded pairs packed into one buffer as
 * "key\0value\0key\0value\0..." in order of appearance. A new process reads
 * each request, so the common path (no escapes) costs one allocation and no
 * decoding call.
 */
#include "cgiparser.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <string_view>

namespace {

constexpr std::string_view form_media_type = "application/x-www-form-urlencoded";

struct Request {
    const char *form = nullptr; /* the form data: the environment's, or body */
    char *body = nullptr;       /* (owned) a POST's form data */
    char *pairs = nullptr;      /* (owned) decoded keys and values */
    guint count = 0;            /* number of pairs */
};

Request request;

bool is_form_content_type(const char *type)
{
    while (*type == ' ' || *type == '\t')
        type++;
    if (g_ascii_strncasecmp(type, form_media_type.data(), form_media_type.size()) != 0)
        return false;
    const char *rest = type + form_media_type.size();
    while (*rest == ' ' || *rest == '\t')
        rest++;
    return *rest == '\0' || *rest == ';';
}

/* A variable the server set to the empty string is the same as one it left
 * out: some servers pass every variable they know, empty when the request
 * has none. */
const char *getenv_nonempty(char **envp, const char *name)
{
    const char *value = g_environ_getenv(envp, name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

/* CONTENT_LENGTH must be a plain decimal number: digits only, no sign, no
 * white space. */
int parse_content_length(const char *text, gsize *length)
{
    if (strspn(text, "0123456789") != strlen(text))
        return CGI_ERR_LENGTH_INVALID;
    guint64 value = 0;
    if (!g_ascii_string_to_unsigned(text, 10, 0, CGI_MAX_CONTENT_LENGTH, &value, nullptr))
        return CGI_ERR_LENGTH_TOO_LARGE;
    *length = value;
    return CGI_OK;
}

/* Reads up to length bytes from standard input, never more: whatever follows
 * the body on the descriptor is not the request's. Returns how many bytes
 * came before the end of input, or -1 on a read error. */
gssize read_up_to(char *buffer, gsize length)
{
    gsize done = 0;
    while (done < length) {
        ssize_t n = read(STDIN_FILENO, buffer + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<gsize>(n);
    }
    return (gssize)done;
}

/* The body into a buffer with room for the separator and query_length more
 * bytes. With CONTENT_LENGTH, exactly that many bytes. Without it, a body
 * only when the server says one comes without a length (it de-chunked a
 * chunked request onto standard input and closes it at the end): standard
 * input to its end, at most CGI_MAX_CONTENT_LENGTH bytes and without a raw
 * line break. Otherwise none. */
int read_body(char **envp, bool typed, gsize query_length, char **buffer, gsize *length)
{
    const char *length_text = getenv_nonempty(envp, "CONTENT_LENGTH");
    gsize room = query_length + 2;
    if (length_text != nullptr) {
        int result = parse_content_length(length_text, length);
        if (result != CGI_OK)
            return result;
        /* Only an empty body may come without a media type. */
        if (!typed && *length > 0)
            return CGI_ERR_CONTENT_TYPE;
        *buffer = static_cast<char *>(g_malloc(*length + room));
        return read_up_to(*buffer, *length) == (gssize)*length ? CGI_OK : CGI_ERR_BODY_SHORT;
    }
    *length = 0;
    if (getenv_nonempty(envp, "HTTP_TRANSFER_ENCODING") == nullptr) {
        *buffer = static_cast<char *>(g_malloc(room));
        return CGI_OK;
    }
    /* One byte past the cap tells a body over it. */
    *buffer = static_cast<char *>(g_malloc(CGI_MAX_CONTENT_LENGTH + 1 + room));
    gssize got = read_up_to(*buffer, CGI_MAX_CONTENT_LENGTH + 1);
    if (got < 0)
        return CGI_ERR_BODY_SHORT;
    if (got > CGI_MAX_CONTENT_LENGTH)
        return CGI_ERR_LENGTH_TOO_LARGE;
    *length = static_cast<gsize>(got);
    if (!typed && got > 0)
        return CGI_ERR_CONTENT_TYPE;
    /* Form data carries no raw line break (the form encoding escapes it): a
     * body holding one still has its chunked framing, which a server passed
     * on as it came. Not form data. */
    if (memchr(*buffer, '\n', *length) != nullptr || memchr(*buffer, '\r', *length) != nullptr)
        return CGI_ERR_CONTENT_TYPE;
    return CGI_OK;
}

/* The body of a POST, then QUERY_STRING; both are form data. */
int read_post_form(char **envp, const char *query_string, gsize *form_length)
{
    const char *type = getenv_nonempty(envp, "CONTENT_TYPE");
    if (type != nullptr && !is_form_content_type(type))
        return CGI_ERR_CONTENT_TYPE;
    gsize query_length = strlen(query_string);
    g_autofree char *buffer = nullptr;
    gsize length = 0;
    int result = read_body(envp, type != nullptr, query_length, &buffer, &length);
    if (result != CGI_OK)
        return result;

    gsize separator = query_length > 0 && length > 0 ? 1 : 0;
    gsize total = length + separator + query_length;
    if (separator > 0)
        buffer[length] = '&';
    memcpy(buffer + length + separator, query_string, query_length);
    buffer[total] = '\0';
    request.body = static_cast<char *>(g_steal_pointer(&buffer));
    request.form = request.body;
    *form_length = total;
    return CGI_OK;
}

int read_form(char **envp, gsize *length)
{
    const char *method = g_environ_getenv(envp, "REQUEST_METHOD");
    if (method == nullptr)
        return CGI_ERR_NO_ENVIRONMENT;
    const char *query_string = g_environ_getenv(envp, "QUERY_STRING");
    if (query_string == nullptr)
        query_string = "";
    std::string_view verb = method;
    if (verb == "GET" || verb == "HEAD") {
        request.form = query_string;
        *length = strlen(query_string);
        return CGI_OK;
    }
    if (verb == "POST")
        return read_post_form(envp, query_string, length);
    return CGI_ERR_METHOD;
}

/* Writes the decoded text of [start, stop) and a NUL at out, advancing out:
 * '+' is a space, then percent-escapes. Decoded text is never longer than
 * its form. */
int append_decoded(const char *start, const char *stop, char **out)
{
    gsize length = static_cast<gsize>(stop - start);
    char *text = *out;
    memcpy(text, start, length);
    std::replace(text, text + length, '+', ' ');
    if (memchr(text, '%', length) != nullptr) {
        g_autoptr(GBytes) bytes = g_uri_unescape_bytes(text, (gssize)length, nullptr, nullptr);
        if (bytes == nullptr)
            return CGI_ERR_ESCAPE;
        const void *data = g_bytes_get_data(bytes, &length);
        if (memchr(data, '\0', length) != nullptr)
            return CGI_ERR_NUL;
        memcpy(text, data, length);
    }
    text[length] = '\0';
    *out = text + length + 1;
    return CGI_OK;
}

int append_pair(const char *start, const char *stop, char **out)
{
    const char *equals =
        static_cast<const char *>(memchr(start, '=', static_cast<gsize>(stop - start)));
    int result = append_decoded(start, equals != nullptr ? equals : stop, out);
    if (result != CGI_OK)
        return result;
    /* A key without '=' has the empty value. */
    return append_decoded(equals != nullptr ? equals + 1 : stop, stop, out);
}

/* Splits the form data on '&', skipping empty pairs, and decodes each.
 * GLib's form iterator (GUriParamsIter) refuses a key without '=', which
 * the interface accepts as an empty value, so the split is done here and
 * the decoding is GLib's. */
int parse_form(const char *form, gsize length)
{
    if (memchr(form, '\0', length) != nullptr)
        return CGI_ERR_NUL;
    /* Each pair of n bytes packs into at most n + 2. */
    request.pairs = static_cast<char *>(g_malloc(2 * length + 2));
    char *out = request.pairs;
    const char *end = form + length;
    for (const char *p = form; p < end;) {
        const char *amp = static_cast<const char *>(memchr(p, '&', static_cast<gsize>(end - p)));
        const char *stop = amp != nullptr ? amp : end;
        if (stop > p) {
            int result = append_pair(p, stop, &out);
            if (result != CGI_OK)
                return result;
            request.count++;
        }
        p = stop + 1;
    }
    return CGI_OK;
}

} // namespace

extern "C" {

int CGI_save_env(int /* argc */, char ** /* argv */, char **envp)
{
    gsize length = 0;
    int result = read_form(envp, &length);
    if (result == CGI_OK)
        result = parse_form(request.form, length);
    if (result != CGI_OK) {
        /* A request that cannot be read exposes none of its parameters. */
        CGI_cleanup();
        return result;
    }
    return request.count > 0 ? CGI_OK : CGI_NO_PARAMETERS;
}

const char *CGI_get_query(void)
{
    return request.count > 0 ? request.form : nullptr;
}

const char *CGI_get_value(const char *name)
{
    if (name == nullptr)
        return nullptr;
    const char *key = request.pairs;
    for (guint i = 0; i < request.count; i++) {
        const char *value = key + strlen(key) + 1;
        if (strcmp(key, name) == 0)
            return value;
        key = value + strlen(value) + 1;
    }
    return nullptr;
}

void CGI_xml_setup(void)
{
    fputs("Content-Type: text/xml; charset=utf-8\n\n", stdout);
}

void CGI_cleanup(void)
{
    g_clear_pointer(&request.pairs, g_free);
    g_clear_pointer(&request.body, g_free);
    request.form = nullptr;
    request.count = 0;
}

} // extern "C"
