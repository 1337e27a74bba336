# Extdiz.Bat: extracts the description file_id.diz (in any case) from the
# uploaded archive into the current directory, only from an archive that
# tests good: a damaged one (bad CRC) gives no description at all.
# $1 is the upload's DOS path, $2 its extension text, $3 the node.
archive=$(dospath "$1") || exit 1
[ -f "$archive" ] || exit 1
unzip -tqq "$archive" >/dev/null 2>&1 || exit 1
name=$(unzip -Z1 "$archive" 2>/dev/null | grep -i -m 1 -x 'file_id\.diz') || exit 0
unzip -p "$archive" "$name" > file_id.diz || { rm -f file_id.diz; exit 1; }
