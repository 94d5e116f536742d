#!/bin/sh
# Compiler launcher for a build folder the set-up and the test commands share: runs one
# compile unchanged (its output and exit status pass through) and keeps whatever it warned
# beside its object as <object>.warnings, removed again once a compile of that object warns
# no more. The test command fails while any current object has such a note.
object=""
previous=""
for argument in "$@"; do
    if [ "$previous" = "-o" ]; then
        object="$argument"
    fi
    previous="$argument"
done
if [ -z "$object" ]; then
    exec "$@"
fi
output="$object.compiler-output"
"$@" 2>"$output"
status=$?
cat "$output" >&2
if grep -q 'warning:' "$output"; then
    mv -f "$output" "$object.warnings"
else
    rm -f "$output" "$object.warnings"
fi
exit "$status"
