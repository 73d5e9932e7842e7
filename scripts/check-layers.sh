#!/usr/bin/env bash
# Fails when a header or source includes one of a layer above its own. The layers, lowest first:
#   core <- interface <- scene <- maps <- materials <- lights <- render <- app
#   plugin <- interface, core   (and nothing includes plugin but plugin)
# code/include/interface belongs to the interface layer; tests/<layer> to <layer>; a subfolder
# of a layer's folder to that layer.
set -euo pipefail
cd "$(dirname "$0")/.."

files=$(find code tests -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.c' \) \
    | sort)
[ -n "$files" ] || exit 0

# grep prints "path:line:text"; awk maps each path and each include to its layer.
# shellcheck disable=SC2086
{ grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' $files || true; } | awk '
BEGIN {
    n = split("core interface scene maps materials lights render app", order, " ")
    for (i = 1; i <= n; ++i) rank[order[i]] = i
    rank["plugin"] = 0
    bad = 0
}
function layerOfFile(path,   parts) {
    split(path, parts, "/")
    if (parts[1] == "code" && parts[2] == "include") return parts[3]
    return parts[2]
}
function allowed(from, to) {
    if (to == "plugin") return from == "plugin"
    if (from == "plugin") return to == "core" || to == "interface"
    return rank[to] <= rank[from]
}
{
    path = $0; sub(/:.*/, "", path)
    rest = substr($0, length(path) + 2)
    line = rest; sub(/:.*/, "", line)
    text = substr(rest, length(line) + 2)
    target = text
    sub(/^[^"<]*["<]/, "", target)
    sub(/[">].*$/, "", target)
    while (sub(/^\.\.\//, "", target)) {}
    if (index(target, "/") == 0) next
    to = target; sub(/\/.*/, "", to)
    if (!(to in rank)) next
    from = layerOfFile(path)
    if (!(from in rank)) next
    if (!allowed(from, to)) {
        printf "%s:%s: the %s layer may not include %s\n", path, line, from, target
        bad = 1
    }
}
END { exit bad }
' || { echo "check-layers: includes go against the layering (see above)" >&2; exit 1; }
echo "check-layers: every include goes down the layers"
