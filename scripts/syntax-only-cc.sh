#!/bin/sh
# Compiler launcher of CI's clang check of the UI module: the compiler parses and checks each
# source (every error and warning it would give) and generates no code; an empty object stands in
# for the one it would write, so Ninja sees its output and rebuilds only what changed.
out=
prev=
for arg in "$@"; do
  if [ "$prev" = -o ]; then out=$arg; fi
  prev=$arg
done
"$@" -fsyntax-only || exit $?
if [ -n "$out" ]; then : >"$out"; fi
