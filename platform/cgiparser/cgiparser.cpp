/*
 * libcgiparser: a CGI/1.1 request reader for form parameters.
 *
 * The request is captured once into process-wide state: the form data and
 * its decoded key/value pairs, in order of appearance.
 */
#include "cgiparser.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <glib.h>

#include <string_view>

namespace {

constexpr std::string_view form_media_type = "application/x-www-form-urlencoded";

struct Request {
    char *form = nullptr;       /* (owned) the form data, NUL-terminated */
    GPtrArray *pairs = nullptr; /* (owned) key, value, key, value, ... */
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

/* CONTENT_LENGTH must be a plain decimal number: digits only, no sign, no
 * white space. */
int parse_content_length(const char *text, gsize *length)
{
    if (text == nullptr)
        return CGI_ERR_LENGTH_MISSING;
    if (*text == '\0' || strspn(text, "0123456789") != strlen(text))
        return CGI_ERR_LENGTH_INVALID;
    guint64 value = 0;
    if (!g_ascii_string_to_unsigned(text, 10, 0, CGI_MAX_CONTENT_LENGTH, &value, nullptr))
        return CGI_ERR_LENGTH_TOO_LARGE;
    *length = value;
    return CGI_OK;
}

/* Reads exactly length bytes from standard input, never more: whatever
 * follows the body on the descriptor is not the request's. */
bool read_exactly(char *buffer, gsize length)
{
    gsize done = 0;
    while (done < length) {
        ssize_t n = read(STDIN_FILENO, buffer + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (gsize)n;
    }
    return true;
}

/* The body of a POST, then QUERY_STRING; both are form data. */
int read_post_form(char **envp, const char *query_string, char **form, gsize *form_length)
{
    const char *type = g_environ_getenv(envp, "CONTENT_TYPE");
    if (type != nullptr && !is_form_content_type(type))
        return CGI_ERR_CONTENT_TYPE;
    gsize length = 0;
    int result = parse_content_length(g_environ_getenv(envp, "CONTENT_LENGTH"), &length);
    if (result != CGI_OK)
        return result;
    /* Only an empty body may come without a media type. */
    if (type == nullptr && length > 0)
        return CGI_ERR_CONTENT_TYPE;

    gsize query_length = strlen(query_string);
    gsize total = length + (query_length > 0 ? 1 + query_length : 0);
    g_autofree char *buffer = (char *)g_malloc(total + 1);
    if (!read_exactly(buffer, length))
        return CGI_ERR_BODY_SHORT;
    if (query_length > 0) {
        buffer[length] = '&';
        memcpy(buffer + length + 1, query_string, query_length);
    }
    buffer[total] = '\0';
    *form = (char *)g_steal_pointer(&buffer);
    *form_length = total;
    return CGI_OK;
}

/* Decodes one key or value: '+' is a space, then percent-escapes. */
int decode(const char *start, const char *stop, char **decoded)
{
    g_autofree char *text = g_strndup(start, (gsize)(stop - start));
    g_strdelimit(text, "+", ' ');
    g_autoptr(GBytes) bytes = g_uri_unescape_bytes(text, -1, nullptr, nullptr);
    if (bytes == nullptr)
        return CGI_ERR_ESCAPE;
    gsize size = 0;
    const char *data = (const char *)g_bytes_get_data(bytes, &size);
    if (size > 0 && memchr(data, '\0', size) != nullptr)
        return CGI_ERR_NUL;
    *decoded = g_strndup(data, size);
    return CGI_OK;
}

int add_pair(const char *start, const char *stop, GPtrArray *pairs)
{
    const char *equals = (const char *)memchr(start, '=', (gsize)(stop - start));
    char *key = nullptr;
    int result = decode(start, equals != nullptr ? equals : stop, &key);
    if (result != CGI_OK)
        return result;
    char *value = nullptr;
    result = equals != nullptr ? decode(equals + 1, stop, &value) : CGI_OK;
    if (result != CGI_OK) {
        g_free(key);
        return result;
    }
    g_ptr_array_add(pairs, key);
    g_ptr_array_add(pairs, value != nullptr ? value : g_strdup(""));
    return CGI_OK;
}

int parse_form(const char *form, gsize length, GPtrArray *pairs)
{
    if (memchr(form, '\0', length) != nullptr)
        return CGI_ERR_NUL;
    const char *end = form + length;
    for (const char *p = form; p < end;) {
        const char *amp = (const char *)memchr(p, '&', (gsize)(end - p));
        const char *stop = amp != nullptr ? amp : end;
        if (stop > p) {
            int result = add_pair(p, stop, pairs);
            if (result != CGI_OK)
                return result;
        }
        p = stop + 1;
    }
    return CGI_OK;
}

int read_form(char **envp, char **form, gsize *length)
{
    const char *method = g_environ_getenv(envp, "REQUEST_METHOD");
    if (method == nullptr)
        return CGI_ERR_NO_ENVIRONMENT;
    const char *query_string = g_environ_getenv(envp, "QUERY_STRING");
    if (query_string == nullptr)
        query_string = "";
    if (strcmp(method, "GET") == 0 || strcmp(method, "HEAD") == 0) {
        *form = g_strdup(query_string);
        *length = strlen(query_string);
        return CGI_OK;
    }
    if (strcmp(method, "POST") == 0)
        return read_post_form(envp, query_string, form, length);
    return CGI_ERR_METHOD;
}

} // namespace

extern "C" {

int CGI_save_env(int argc, char **argv, char **envp)
{
    (void)argc;
    (void)argv;
    gsize length = 0;
    int result = read_form(envp, &request.form, &length);
    if (result == CGI_OK) {
        request.pairs = g_ptr_array_new_with_free_func(g_free);
        result = parse_form(request.form, length, request.pairs);
    }
    if (result != CGI_OK) {
        /* A request that cannot be read exposes none of its parameters. */
        CGI_cleanup();
        return result;
    }
    return request.pairs->len > 0 ? CGI_OK : CGI_NO_PARAMETERS;
}

const char *CGI_get_query(void)
{
    if (request.pairs == nullptr || request.pairs->len == 0)
        return nullptr;
    return request.form;
}

const char *CGI_get_value(const char *name)
{
    if (request.pairs == nullptr || name == nullptr)
        return nullptr;
    for (guint i = 0; i + 1 < request.pairs->len; i += 2) {
        if (strcmp((const char *)g_ptr_array_index(request.pairs, i), name) == 0)
            return (const char *)g_ptr_array_index(request.pairs, i + 1);
    }
    return nullptr;
}

void CGI_xml_setup(void)
{
    fputs("Content-Type: text/xml; charset=utf-8\n\n", stdout);
}

void CGI_cleanup(void)
{
    g_clear_pointer(&request.pairs, g_ptr_array_unref);
    g_clear_pointer(&request.form, g_free);
}

} // extern "C"
