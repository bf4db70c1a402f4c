/*
 * libcgiparser: reads one CGI/1.1 request and opens its response.
 *
 * Use, in this order and from one thread: CGI_save_env() once, then
 * CGI_get_query() and CGI_get_value() as needed, then CGI_xml_setup() once per
 * response document, then CGI_cleanup() once. Nothing else is supported.
 *
 * Requests:
 *   GET and HEAD  parameters from QUERY_STRING.
 *   POST          the body, then QUERY_STRING. A body is
 *                 application/x-www-form-urlencoded (media type parameters
 *                 such as "; charset=UTF-8" are allowed; an empty body may
 *                 come without CONTENT_TYPE) and at most
 *                 CGI_MAX_CONTENT_LENGTH bytes:
 *                 - with CONTENT_LENGTH, exactly that many bytes of standard
 *                   input, never more;
 *                 - without it, no body, unless HTTP_TRANSFER_ENCODING is set
 *                   (the server de-chunked the body onto standard input and
 *                   closes it at the end): standard input to its end. Such a
 *                   body holding a raw CR or LF still has its chunked framing
 *                   (a server passed it on as it came) and is refused as not
 *                   form-urlencoded.
 * A variable set to the empty string counts as unset (some servers pass
 * CONTENT_TYPE and CONTENT_LENGTH empty when the request has none).
 * Decoding: pairs are separated by '&' (empty pairs are skipped), a key
 * without '=' has the value "", '+' is a space, a '%' takes two hex digits.
 * Keys and values are both decoded. When a key repeats, its first occurrence
 * counts.
 */
#ifndef CGIPARSER_H
#define CGIPARSER_H

#ifdef __cplusplus
extern "C" {
#endif

/* Results of CGI_save_env(). CGI_ERR_LENGTH_MISSING is no longer returned
 * (a POST without CONTENT_LENGTH has no body, or one to the end of input);
 * its number stays reserved. */
#define CGI_OK 0                   /* read; the request carries parameters */
#define CGI_ERR_NO_ENVIRONMENT 1   /* REQUEST_METHOD unset: not started as CGI */
#define CGI_ERR_METHOD 2           /* a method other than GET, HEAD and POST */
#define CGI_ERR_CONTENT_TYPE 3     /* a POST body that is not form-urlencoded */
#define CGI_ERR_LENGTH_MISSING 4   /* (not returned) */
#define CGI_ERR_LENGTH_INVALID 5   /* CONTENT_LENGTH not a plain decimal number */
#define CGI_ERR_LENGTH_TOO_LARGE 6 /* a body over CGI_MAX_CONTENT_LENGTH */
#define CGI_NO_PARAMETERS 7        /* read; the request carries no parameters */
#define CGI_ERR_BODY_SHORT 8       /* input ended before CONTENT_LENGTH bytes */
#define CGI_ERR_ESCAPE 9           /* a '%' not followed by two hex digits */
#define CGI_ERR_NUL 10             /* a key or value that decodes to a NUL byte */

/* The largest request body read, in bytes. */
#define CGI_MAX_CONTENT_LENGTH 65536

/* Captures the request described by the environment envp (argc and argv are
 * accepted for the calling convention and not used). Returns one of the
 * results above. */
int CGI_save_env(int argc, char **argv, char **envp);

/* The request's form data as received (for a POST the body, joined by '&' to
 * a non-empty QUERY_STRING), or NULL when the request carries no parameters.
 * Owned by the library until CGI_cleanup(). */
const char *CGI_get_query(void);

/* The decoded value of the first parameter called name, or NULL when there
 * is none. Owned by the library until CGI_cleanup(). */
const char *CGI_get_value(const char *name);

/* Writes the response header of an XML document and the empty line that ends
 * the header to standard output (through stdio, so it precedes the body). */
void CGI_xml_setup(void);

/* Releases everything CGI_save_env() captured. */
void CGI_cleanup(void);

#ifdef __cplusplus
}
#endif

#endif
