#!/usr/bin/env bash
# Fails when a script the README or docs/ tell users to run is not stored executable: git keeps
# only the stored mode, so a fresh clone would answer the command with "Permission denied".
set -euo pipefail
cd "$(dirname "$0")/.."

if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "check-run-bits: not a git checkout; the stored modes cannot be checked" >&2
    exit 0
fi

scripts=$(grep -ohE '(scripts|\.ci)/[A-Za-z0-9_.-]+' README.md docs/*.md | grep -vE '\.txt$' | sort -u)
bad=0
for script in $scripts; do
    mode=$(git ls-files -s -- "$script" | cut -d' ' -f1)
    if [ -z "$mode" ]; then
        echo "the docs name $script, which git does not hold" >&2
        bad=1
    elif [ "$mode" != 100755 ]; then
        echo "the docs name $script, stored with mode $mode: run" \
             "git update-index --chmod=+x $script" >&2
        bad=1
    fi
done
exit $bad
