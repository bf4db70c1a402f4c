#!/bin/sh
# validate.sh XMLLINT SCHEMA FILE [ERROR]
# Without ERROR: FILE must be valid against SCHEMA.
# With ERROR: FILE must be well-formed but fail validation (xmllint's status
# 3, not a parse or schema error), with ERROR in xmllint's message.
xmllint=$1 schema=$2 file=$3 error=$4

if [ ! -r "$file" ]; then
    echo "missing document $file" >&2
    exit 1
fi
messages=$("$xmllint" --noout --nonet --schema "$schema" "$file" 2>&1)
status=$?
printf '%s\n' "$messages"

if [ -z "$error" ]; then
    exit $status
fi
if [ $status -ne 3 ]; then
    echo "expected a validation failure (status 3), got status $status" >&2
    exit 1
fi
case $messages in
*"$error"*) exit 0 ;;
*)
    echo "the failure does not mention: $error" >&2
    exit 1
    ;;
esac
