# Fmove.Bat: moves a private upload into the sysop's hold directory.
# $1 is the upload's DOS path, $2 its DOS path in the hold directory.
source=$(dospath "$1") || exit 1
target=$(dospath "$2") || exit 1
exec mv -f -- "$source" "$target"
