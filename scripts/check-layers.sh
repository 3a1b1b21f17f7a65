#!/usr/bin/env bash
# Checks that the client's sources include only downwards (docs/architecture.md, "Layers"):
#   app -> shell -> archive, dictionaries -> grids -> core -> platform
# Between the two window rooms only dictionaries -> archive; archive reaches the dictionaries'
# windows through the table of window routines in core/. The server shares only platform_wire
# (base, the wire codec, Decimal and the text order). Prints every include against this, as
# FILE:LINE, and fails when there is one.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

# One pass of awk over every include that names a folder.
bad="$(grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*/' \
    app shell archive dictionaries grids core platform server | sort -t: -k1,1 -k2,2n | awk -F: '
    BEGIN {
        rank["app"] = 5; rank["shell"] = 4; rank["archive"] = 3; rank["dictionaries"] = 3
        rank["grids"] = 2; rank["core"] = 1
        split("platform base dataset remote ui grid excel mapi", p, " ")
        for (i in p) rank[p[i]] = 0
        bad = 0
    }
    {
        file = $1; line = $2
        text = $0; sub(/^[^:]*:[^:]*:/, "", text)
        match(text, /"[^"]+"/); target = substr(text, RSTART + 1, RLENGTH - 2)
        split(file, f, "/"); from = f[1]
        split(target, t, "/"); to = t[1]
        if (from == "server") {
            if (target !~ /^base\// && target != "remote/Wire.h" && target != "remote/Decimal.h" && target != "dataset/Collation.h") {
                printf "%s:%s: the server includes %s: it shares only platform_wire (base, wire, Decimal, the text order)\n", file, line, target > "/dev/stderr"
                ++bad
            }
            next
        }
        if (!(to in rank)) next
        if (rank[to] > rank[from]) {
            printf "%s:%s: %s is a higher layer (%s) than %s\n", file, line, target, to, from > "/dev/stderr"
            ++bad
        } else if (from == "archive" && to == "dictionaries") {
            printf "%s:%s: archive includes %s: it opens the dictionaries'"'"' windows through core/WindowRoutines.h\n", file, line, target > "/dev/stderr"
            ++bad
        }
    }
    END { print bad }')"

if ((bad > 0)); then
    echo "check-layers: $bad include(s) against the layers (docs/architecture.md)" >&2
    exit 1
fi
echo "check-layers: every include goes downwards"
