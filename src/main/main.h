/* The GetSchemaVersions request handler. */
#ifndef BRENVO_MAIN_H
#define BRENVO_MAIN_H

#include <glib.h>

G_BEGIN_DECLS

/* TRUE when the request may name this schema version: "1" or "1.3", byte
 * for byte. */
gboolean is_supported_version(const char *version);

G_END_DECLS

#endif
