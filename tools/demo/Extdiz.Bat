# Extdiz.Bat: extracts the description file_id.diz (its name in any case, at
# the top of the archive) from the uploaded archive into the current
# directory as file_id.diz. bsdtar (libarchive) reads the archive: zip, 7z,
# lzh and tar.gz are the kinds this is tested with. Nothing is taken from an
# archive that does not test good (every entry read whole, checksums
# checked, a gzip layer tested), from an entry that is not a regular file (a link is never
# restored: only the entry's bytes are copied, into a file made here), or
# from a description over 64 KB (a few KB is a large one). On any failure
# there is no file_id.diz afterwards and nothing else is left behind.
# $1 is the upload's DOS path, $2 its extension text, $3 the node.
limit=65536
rm -f file_id.diz
archive=$(dospath "$1") || exit 1
[ -f "$archive" ] || exit 1
bsdtar -xOf "$archive" >/dev/null 2>&1 || exit 1
# A tar has no checksums of its data, and bsdtar stops at its end without
# looking at the gzip layer's: gzip tests that.
if [ "$(head -c 2 "$archive" | od -An -tx1 | tr -d ' \n')" = 1f8b ]; then
    gzip -t < "$archive" 2>/dev/null || exit 1
fi
name=$(bsdtar -tf "$archive" 2>/dev/null | grep -i -m 1 -x '\(\./\)\{0,1\}file_id\.diz') || exit 0
case $(bsdtar -tvqf "$archive" "$name" 2>/dev/null) in
    -*) ;;
    *) exit 1 ;;
esac
folder=$(mktemp -d .extdiz.XXXXXX) || exit 1
trap 'rm -rf "$folder"' EXIT
bsdtar -xOqf "$archive" "$name" 2>/dev/null | head -c $((limit + 1)) > "$folder/file_id.diz"
[ "$(wc -c < "$folder/file_id.diz")" -le "$limit" ] || exit 1
mv -f "$folder/file_id.diz" file_id.diz
