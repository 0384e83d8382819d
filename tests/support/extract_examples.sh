#!/usr/bin/env bash
# Writes each fenced block that follows a line "<!-- KIND: NAME -->" in the
# given Markdown pages to DIR/NAME, so that tests run the pages' examples
# exactly as they stand. A NAME given twice fails, as one page's example
# would silently replace another's.
#
#   extract_examples.sh KIND DIR PAGE...
set -euo pipefail
kind=$1 dir=$2
shift 2
mkdir -p "$dir"
awk -v kind="$kind" -v dir="$dir" '
  index($0, "<!-- " kind ": ") == 1 && $NF == "-->" && NF == 4 {
    name = $3
    if (name in seen) { print FILENAME ": the example " name " is given twice" > "/dev/stderr"; exit 1 }
    seen[name] = 1
    next
  }
  name != "" && /^```/ {
    if (out == "") { out = dir "/" name } else { close(out); out = ""; name = "" }
    next
  }
  out != "" { print > out }
' "$@"
