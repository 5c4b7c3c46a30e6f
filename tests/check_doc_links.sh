#!/usr/bin/env bash
# Every link between the project's documents leads somewhere: the file it names exists, and
# the heading it names (#anchor, as GitHub makes anchors of headings) is in that file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
broken=0
slug() { tr 'A-Z' 'a-z' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'; }
for document in README.md sdk/README.md docs/*.md; do
    folder=$(dirname "$document")
    while IFS= read -r target; do
        case "$target" in http://* | https://* | mailto:*) continue ;; esac
        file=${target%%#*}
        anchor=""
        [[ $target == *"#"* ]] && anchor=${target#*#}
        path="$folder/$file"
        [ -z "$file" ] && path=$document
        if [ ! -e "$path" ]; then
            echo "$document: the link to $target names no file ($path)" >&2
            broken=1
            continue
        fi
        if [ -n "$anchor" ] && ! grep -E '^#+ ' "$path" | sed -E 's/^#+ //' | slug | grep -qx -- "$anchor"; then
            echo "$document: the link to $target names no heading of $path" >&2
            broken=1
        fi
    done < <(grep -o '\]([^)]*)' "$document" | sed 's/^](//; s/)$//')
done
[ $broken -eq 0 ] && echo "every link between the documents leads somewhere"
exit $broken
