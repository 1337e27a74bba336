# Fmove.Bat: moves a private upload into the sysop's hold directory, never
# over a file already there (two uploads whose names share their first 12
# characters get the same name in the hold directory): the upload then stays
# where it is and the exit code tells the door the move failed.
# $1 is the upload's DOS path, $2 its DOS path in the hold directory.
source=$(dospath "$1") || exit 1
target=$(dospath "$2") || exit 1
[ -f "$source" ] || exit 1
if [ -e "$target" ] || [ -L "$target" ]; then
    echo "Fmove: $2 is already in the hold directory" >&2
    exit 1
fi
# A new link cannot take a name that another node took meanwhile.
if ln -- "$source" "$target" 2>/dev/null; then
    exec rm -f -- "$source"
fi
[ -e "$target" ] && exit 1
# Another file system: copy without replacing, then remove the upload.
mv -n -- "$source" "$target"
[ ! -e "$source" ] && [ -e "$target" ]
