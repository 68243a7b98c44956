# Sourced with the build folder as $1: starts the demo service in the background (ended with the
# calling shell) and exports the program's settings pointed at it. Run from the repository root.
quavimo_demo_state=$(mktemp -d)
python3 tools/demo-service/demo_service.py --play-base loopback --data-dir "$1/demo-media" \
  --ready-file "$quavimo_demo_state/demo.env" >"$quavimo_demo_state/demo.log" 2>&1 &
quavimo_demo_pid=$!
trap 'kill $quavimo_demo_pid 2>/dev/null || true; wait $quavimo_demo_pid 2>/dev/null || true
      rm -rf "$quavimo_demo_state"
      [ -n "${QUAVIMO_XVFB_PID:-}" ] && kill $QUAVIMO_XVFB_PID 2>/dev/null || true' EXIT
for _ in $(seq 1 600); do
  [ -f "$quavimo_demo_state/demo.env" ] && break
  kill -0 $quavimo_demo_pid 2>/dev/null || { cat "$quavimo_demo_state/demo.log" >&2; exit 1; }
  sleep 0.1
done
# shellcheck disable=SC1091
. "$quavimo_demo_state/demo.env"
