#!/usr/bin/env bash
# Builds the doors, sets up a demo BBS in a scratch folder and runs an upload
# call on it in this terminal: node 1, a local call, a fresh upload whose
# description the cleaner door has just extracted. Answer the door at the
# keyboard; F10 toggles the status line, Alt-X ends the call.
#
#   tools/demo.sh              a local call: you are the caller and the sysop
#   tools/demo.sh telnet [PORT]
#                              a remote call: the door waits for one telnet
#                              caller on 127.0.0.1:PORT (default 2323); this
#                              terminal is the sysop's screen
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-local}
case $mode in
  local) local_mode=1 ;;
  telnet) local_mode=0; export DOOR_COM1="telnet+listen:${2:-2323}" ;;
  *) echo "usage: $0 [telnet [PORT]]" >&2; exit 2 ;;
esac
build=${BUILD_DIR:-$here/build}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target uldesc diztidy dropfile doscmd dospath >/dev/null

demo=$(mktemp -d "${TMPDIR:-/tmp}/demo-bbs.XXXXXX")
drive=$demo/c
mkdir -p "$drive/BBS/NODE1" "$drive/BBS/DIZ" "$drive/BBS/HOLD" "$drive/BBS/CAPTURE" \
         "$drive/BBS/WORK" "$drive/UPLOAD" "$demo/archive"
cp "$here/tools/demo/Fmove.Bat" "$here/tools/demo/Extdiz.Bat" "$drive/BBS/"

# The caller's upload: an archive with a description that needs cleaning.
printf '@X0E  HARBOUR TOOLS v1.2@X07\r\n\r\n  Small tools for the busy sysop:\r\n  log rotation, node monitor, and a message base packer that finally keeps the dates.\r\n' \
  > "$demo/archive/FILE_ID.DIZ"
printf 'Thank you for trying Harbour Tools.\r\n' > "$demo/archive/README.TXT"
(cd "$demo/archive" && zip -q "$drive/UPLOAD/HARBTOOL.ZIP" FILE_ID.DIZ README.TXT)

# The node's drop files; $1 is LocalMode (1: the caller is at this keyboard).
write_drop_files() {
  "$build/tools/dropfile" write "$drive/BBS" 1 --nvdoor-dir "$drive/BBS/NODE1" \
    'DropFileDir=C:\BBS\NODE1' 'HoldDir=C:\BBS\HOLD' 'DizDir=C:\BBS\DIZ' 'CaptureDir=C:\BBS\CAPTURE' \
    ComPort=1 StatusFore=15 StatusBack=1 StatusPageFore=14 \
    'UserName=Demo Caller' 'InfoLine=Harbour Town, calling from node 1' ConfAccess=abc \
    ScreenLines=24 SecurityLevel=50 UploadCount=7 DownloadCount=12 UploadVolume=1234.6 DownloadVolume=5678 \
    SecondsLeft=3600 'DescTagLine=-- Uploaded to The Night Harbour BBS --' \
    StatusLineOn=1 CaptureOn=1 GraphicsMode=ANS LocalMode="$1" \
    'UploadPath=C:\UPLOAD\HARBTOOL.ZIP' BaudRate=38400
}

export SYSTEM='C:\BBS' DOOR_DRIVE_C="$drive" COMSPEC="$build/tools/doscmd" PATH="$build/tools:$PATH"
cd "$drive/BBS/WORK"
# The cleaner runs first as a local call, headless, to extract the upload's
# description; then the upload door takes the call.
write_drop_files 1
DOOR_SCREEN=none DOOR_COM1= "$build/diztidy/diztidy" 1 >/dev/null
write_drop_files "$local_mode"
set +e
"$build/uldesc/uldesc" 1
status=$?
set -e

echo
echo "uldesc ended with exit code $status. The demo BBS is in $demo/c:"
for file in "$drive/BBS/DIZ/"*; do
  [ -f "$file" ] && { echo "--- ${file#$demo/c/} ---"; tr -d '\r' < "$file"; }
done
[ -f "$drive/BBS/HOLD/Dir0.Txt" ] && { echo "--- BBS/HOLD/Dir0.Txt ---"; tr -d '\r' < "$drive/BBS/HOLD/Dir0.Txt"; }
exit "$status"
