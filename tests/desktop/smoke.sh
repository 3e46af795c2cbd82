#!/usr/bin/env bash
# The installed program on a real X server (Xvfb) under a light window manager (openbox), driven
# only by real key and mouse events (xdotool): every window opened and left by its keys, the keys
# of the window in front checked by their effect, the fresh menu's speed choice against stray keys,
# Alt+F4 from each window, the close and minimise buttons openbox puts on the edit dialog and the
# legend (wmctrl), minimised windows shown again, F5 held on the menu, a second program in the same
# folder, the exit statuses of a refused start and a normal end, the question when the program is
# ended during a download, and make run without a display. A screenshot of each window stays in
# <build>/smoke for a person.
# Usage: smoke.sh [build-dir]
set -uo pipefail
build=$(realpath "${1:-build}")
out=$build/smoke
rm -rf "$out" && mkdir -p "$out" && cp -r "$build/dist" "$out/dist"
export QT_QPA_PLATFORM=xcb
passed=0 failed=0 daemons=() app=

cleanup() { kill $app "${daemons[@]}" 2>/dev/null; }
trap cleanup EXIT

check() {  # check NAME COMMAND...
    if "${@:2}"; then passed=$((passed + 1)); echo "ok   $1"
    else failed=$((failed + 1)); echo "FAIL $1"; grab root "$out/failed-$failed.png"; fi
}
# Waits up to 5 s for COMMAND to succeed.
until_true() { for _ in $(seq 50); do "$@" && return 0; sleep 0.1; done; return 1; }
front_is() { local name; name=$(xdotool getactivewindow getwindowname 2>/dev/null); [ "$name" = "TELVX - $1" ] || [ "$name" = "$1" ]; }
front() { until_true front_is "$1"; }
shown() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
hidden() { ! shown "$1"; }
key() { xdotool key --delay 60 "$@"; sleep 0.3; }
# import asks for a mouse click when it has no window: it always gets one, or the root.
grab() { timeout 5 import -window "${1:-root}" "${@:2}"; }
shot() { xdotool mousemove 1279 1023; sleep 0.2; grab "$(xdotool search --onlyvisible --name "^$2\$" | head -1)" "$out/$1.png"; }
# The colour of one pixel of the window in front, as #RRGGBB.
pixel() { grab "$(xdotool getactivewindow)" -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}'; }
colour_is() { [ "$(pixel "$1" "$2")" = "$3" ]; }
# Types into the field at (x, y) of the window in front, then Enter.
enter() { xdotool mousemove --window "$(xdotool getactivewindow)" "$1" "$2" click 1; key End BackSpace BackSpace BackSpace; xdotool type "$3"; key Return; }
# The edit dialog over the nodes panel, for the value of node 21's first row.
open_dialog() {
    key F3
    front "NODES PANEL"
    enter 305 92 21
    sleep 1
    xdotool mousemove --window "$(xdotool getactivewindow)" 60 119 click 3
}
ended() { ! kill -0 "$app" 2>/dev/null; }
settings_written() { grep -q '^WINWIDTH=' "$out/dist/IN/TELVOX.ini"; }
speed() { grep '^topSpeed' "$out/dist/Morvand.ini"; }

start() {
    [ -n "$app" ] && ! ended && kill "$app" && wait "$app" 2>/dev/null
    : >"$out/dist/IN/TELVOX.ini"
    (cd "$out/dist" && exec ./telvox) >>"$out/telvox.log" 2>&1 &
    app=$!
    check "menu in front at start" front "TELVX - MENU"
}

# A display and a window manager of their own.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$out/display" 2>"$out/xvfb.log" &
daemons+=($!)
until_true test -s "$out/display" || { echo "smoke: Xvfb did not start"; exit 1; }
export DISPLAY=:$(cat "$out/display")
openbox --startup "touch $out/wm-ready" >"$out/openbox.log" 2>&1 &
daemons+=($!)
until_true test -e "$out/wm-ready" || { echo "smoke: openbox did not start"; exit 1; }

# Without a display that answers, make run says so in one line and ends before it builds.
repo=$(realpath "$(dirname "$0")/../..")
refused_run() { local said; said=$("$@" make -s -C "$repo" run BUILD="$build" 2>&1) && return 1; [ "$(wc -l <<<"$said")" -eq 1 ] && [[ $said == *Xvfb* ]]; }
check "make run without DISPLAY says so in one line" refused_run env -u DISPLAY -u WAYLAND_DISPLAY
check "make run with a display that does not answer too" refused_run env DISPLAY=:65000 WAYLAND_DISPLAY=
check "the display of this run answers" perl "$repo/scripts/check-display"

# A copy of the installation in a new place, with the build folder moved away meanwhile (and put
# back on any exit): it starts, finds its libraries and shows the simulated nodes in the tree.
copy=$(mktemp -d /tmp/telvox-copy.XXXXXX) away=$build.away-$$
put_back() { mv -T "$away" "$build"; rm -rf "$copy"; }
cp -r "$build/dist" "$copy/dist" && mv -T "$build" "$away"
trap 'put_back; cleanup' EXIT
(cd "$copy/dist" && exec ./telvox) >"$copy/telvox.log" 2>&1 &
app=$!
check "a copy elsewhere, without the build folder, shows the menu" front "TELVX - MENU"
key F4
lime_in_front() { [ "$(grab "$(xdotool getactivewindow)" -depth 8 txt:- 2>/dev/null | grep -c '#00FF00')" -gt 0 ]; }
check "and its tree the operational nodes" until_true lime_in_front
kill $app && wait $app 2>/dev/null
put_back && trap cleanup EXIT

start
before=$(speed)
key space Return
check "Space and Enter leave the fresh menu's speed" test "$(speed)" = "$before"
check "and the menu in front" front MENU
shot menu "TELVX - MENU"

key F3
check "F3 opens the nodes panel" front "NODES PANEL"
enter 306 368 35
enter 640 92 127
key F10
open_dialog
check "a right-click on a row opens the edit dialog" front "EDIT VALUE"
shot editpar "EDIT VALUE"
key Escape
check "Esc closes the dialog" front "NODES PANEL"
shot nodes "TELVX - NODES PANEL"
key F10
check "F10 leaves the nodes panel" front MENU

key F4
check "F4 opens the tree" front "NODES TREE"
sleep 0.5
shot tree "TELVX - NODES TREE"
key F10
check "F10 leaves the tree" front MENU

key F5
check "F5 opens the log" front "MESSAGE LOG"
check "the log opens stopped" colour_is 800 20 "#FF0000"
key F1
check "F1 runs the log" until_true colour_is 800 20 "#00FF00"
sleep 1
shot log "TELVX - MESSAGE LOG"
key F8
sleep 1
shot log-decoded "TELVX - MESSAGE LOG"
key F9
check "F9 shows the legend" until_true shown LEGEND
check "the log stays in front" front "MESSAGE LOG"
key F2
check "F2 stops the log with the legend shown" until_true colour_is 800 20 "#FF0000"
shot legend LEGEND
xdotool mousemove --window "$(xdotool search --onlyvisible --name '^LEGEND$')" 100 100 click 1
key F1
check "F1 runs the log after a click into the legend" until_true colour_is 800 20 "#00FF00"
key F9
check "F9 hides the legend" until_true hidden LEGEND
key F10
check "F10 leaves the log" front MENU

key F6
check "F6 opens the download window" front "DWLD PANEL"
shot dwld "TELVX - DWLD PANEL"
key F10
check "F10 leaves the download window" front MENU
key F10
check "F10 on the menu ends the program" until_true ended
check "with the window settings written" settings_written
wait "$app"
check "and exit status 0" test $? -eq 0

for window in "MENU:" "NODES PANEL:key F3" "NODES TREE:key F4" "MESSAGE LOG:key F5 F9" "DWLD PANEL:key F6"; do
    start
    ${window#*:}
    check "${window%:*} in front" front "${window%:*}"
    key alt+F4
    check "Alt+F4 ends the program from the ${window%:*}" until_true ended
    check "with the window settings written" settings_written
done

# ---- A held key acts once: F5 held on the menu past the keyboard's auto-repeat delay opens the
# log, and the repeats that reach it there leave the capture whole: saved before and after, the same.
saves() { ls "$out/dist/OUT"/TV*.txt 2>/dev/null; }
start
key F5
front "MESSAGE LOG"
key F1
sleep 1
key F2 F4
check "a stopped capture saved" until_true eval 'saves | grep -q .'
before=$(saves)
check "with frames in it" grep -q "DLC: [1-8]" "$before"
key F10
front MENU
xdotool keydown F5 && sleep 1.5 && xdotool keyup F5
check "F5 held on the menu opens the log" front "MESSAGE LOG"
key F4
after() { saves | grep -vxF "$before"; }
check "and its repeats leave the capture whole" until_true eval 'after | grep -q . && cmp -s "$before" "$(after)"'
key F10
check "F10 goes back to the menu" front MENU
key alt+F4
check "Alt+F4 ends the program" until_true ended

# ---- The nodes panel's first focus: a node number typed right after F3 goes into the first
# node field, whose Enter shows that node; Tab takes the keys on to the next field in reading order.
# Something darker than the grid's colour in the first row of a grid at (x, y): a node's rows.
rows_at() { [ "$(grab "$(xdotool getactivewindow)" -crop "140x16+$1+$2" -colorspace Gray -format '%[fx:minima<0.3]' info:)" = 1 ]; }
blank_at() { ! rows_at "$@"; }
start
key F3
front "NODES PANEL"
check "the panel opens with blank grids" blank_at 12 111
xdotool type 21
key Return
check "a node typed after F3 keeps the panel in front" front "NODES PANEL"
check "and its grid shows that node" until_true rows_at 12 111
key Tab
xdotool type 22
key Return
check "Tab goes on to the top right node field" until_true rows_at 347 111
shot nodes-focus "TELVX - NODES PANEL"
key alt+F4
check "Alt+F4 ends the program from the panel" until_true ended

# ---- The bus-speed switch on a copy of the installation whose Morvand.ini is read-only: the box,
# the stored speed kept, and no restart of the library (which logs "Destroyed" when it goes).
ro=$out/readonly
rm -rf "$ro" && cp -r "$out/dist" "$ro" && rm -f "$ro"/LOG_*.log
sed -i 's/^topSpeed=.*/topSpeed=1\r/' "$ro/Morvand.ini" && chmod 0444 "$ro/Morvand.ini"
logged() { grep -q "$1" "$ro"/LOG_*.log; }
not_logged() { ! logged "$1"; }
(cd "$ro" && exec ./telvox) >>"$out/telvox.log" 2>&1 &
app=$!
check "menu in front on the read-only installation" front "TELVX - MENU"
xdotool mousemove --window "$(xdotool getactivewindow)" 600 63 click 1  # "62.5Kb"
check "a speed that cannot be stored gives its box" until_true shown ATTENZIONE
shot speed-not-saved ATTENZIONE
key Return
check "the box goes with Enter" front "TELVX - MENU"
check "topSpeed stays as stored" grep -q '^topSpeed=1' "$ro/Morvand.ini"
sleep 7  # longer than the restart that must not run
check "the library was started and logged" logged "MORVAND Protocol Created"
check "and not restarted" not_logged "Destroyed"
key alt+F4
check "Alt+F4 ends the read-only installation's program" until_true ended

# ---- Border icons: openbox offers close and minimise on the edit dialog and the legend whatever
# the program asks, and turns Alt+F4 into a close request.
edit_row() { xdotool mousemove --window "$(xdotool getactivewindow)" 60 119 click 3; front "EDIT VALUE"; }
running() { ! ended; }
start
open_dialog
check "the dialog in front" front "EDIT VALUE"
wmctrl -F -c "EDIT VALUE"
check "the dialog's close button cancels it" front "NODES PANEL"
check "and the program runs on" running
edit_row
xdotool windowminimize "$(xdotool search --name '^EDIT VALUE$')"
sleep 0.5
check "a minimised dialog comes back" front "EDIT VALUE"
key Escape
check "and Esc still cancels it" front "NODES PANEL"
edit_row
key alt+F4
check "Alt+F4 in the dialog cancels it" front "NODES PANEL"
check "and the program runs on" running
key alt+F4
check "the next Alt+F4 ends the program from the panel" until_true ended
start
key F5 F9
check "the legend shown" until_true shown LEGEND
wmctrl -F -c LEGEND
check "the legend's close button hides it" until_true hidden LEGEND
check "and leaves the log in front" front "MESSAGE LOG"
check "and the program running" running
key F9
check "F9 shows the legend again" until_true shown LEGEND
xdotool windowminimize "$(xdotool search --onlyvisible --name '^LEGEND$')"
check "the legend minimised" until_true hidden LEGEND
key F9
check "F9 brings the minimised legend back" until_true shown LEGEND
check "with the log in front" front "MESSAGE LOG"
# The log minimised beside the legend: Alt+Tab lands on the legend, Alt held with two Tabs on the log.
xdotool windowminimize "$(xdotool search --onlyvisible --name '^TELVX - MESSAGE LOG$')"
check "the log minimised" until_true hidden "TELVX - MESSAGE LOG"
key alt+Tab
check "Alt+Tab lands on the legend and leaves the log minimised" hidden "TELVX - MESSAGE LOG"
xdotool keydown alt && key Tab Tab && xdotool keyup alt
check "Alt held with two Tabs brings the log back in front" front "MESSAGE LOG"
key F1
check "with the keys" until_true colour_is 800 20 "#00FF00"
key F9
check "and the next F9 hides it" until_true hidden LEGEND

# ---- One program per installation folder: a second one shows its box and ends before it writes
# anything, the first runs on; a kill -9 of the first leaves no lock behind.
start
(cd "$out/dist" && exec ./telvox) >>"$out/telvox.log" 2>&1 &
second=$!
check "a second program in the same folder shows FATAL ERROR" front "FATAL ERROR"
shot second-program "FATAL ERROR"
key Return
check "and ends" until_true eval "! kill -0 $second 2>/dev/null"
kill "$second" 2>/dev/null
wait "$second"
check "with exit status 1" test $? -eq 1
check "without writing the window settings" eval '! settings_written'
check "the first runs on" running
kill -9 "$app" && wait "$app" 2>/dev/null
(cd "$out/dist" && exec ./telvox) >>"$out/telvox.log" 2>&1 &
app=$!
check "after a kill -9 of the first a new one starts" front "TELVX - MENU"

# A minimised menu (nothing else shown, so its keys are sent to it) comes back with F10.
menu=$(xdotool search --onlyvisible --name '^TELVX - MENU$')
xdotool windowminimize "$menu"
check "the menu minimised" until_true hidden "TELVX - MENU"
xdotool key --window "$menu" F3
check "F3 sent to it opens the nodes panel" front "NODES PANEL"
key F10
check "and F10 brings the menu back restored" front "TELVX - MENU"

# ---- Ending the program during a download asks first. No node is selected, so the download erases
# at once and sends a file long enough to be under way for a while; its progress bar shows it.
not_colour() { ! colour_is "$@"; }
srec_cat -generate 0 0x4000 -repeat-data 0x55 0xAA -o "$out/dist/IN/smoke.hex" -intel -obs=16
start
key F6
front "DWLD PANEL"
xdotool mousemove --window "$(xdotool getactivewindow)" 80 66 click 1
sleep 1
xdotool type smoke.hex
key Return
check "DOWNLOAD starts with the chosen file" front "DWLD PANEL"
key alt+F4
check "Alt+F4 during the download asks first" front ATTENZIONE
key Return
check "No is the default and keeps the download" front "DWLD PANEL"
check "and the program running" running
check "the download goes on" until_true not_colour 160 36 "#FFFFFF"
key alt+F4
check "it asks again while the download is under way" front ATTENZIONE
key y
check "Yes ends the program" until_true ended

echo "screenshots: $out"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
