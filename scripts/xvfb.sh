# Sourced: start_xvfb <folder> starts an Xvfb server on a free display and exports DISPLAY;
# stop_xvfb ends it. The display number comes from the server itself once it is ready.
xvfb_pid=""
start_xvfb() {
  local file="$1/xvfb-display"
  Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$file" 2>"$1/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$file" ] && break
    sleep 0.1
  done
  if [ ! -s "$file" ]; then
    echo "== Xvfb did not start:" && cat "$1/xvfb.log"
    return 1
  fi
  export DISPLAY=":$(tr -d '\n' <"$file")"
}
stop_xvfb() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
}
