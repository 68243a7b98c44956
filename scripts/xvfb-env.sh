# Sourced: gives the caller an X display. Uses $DISPLAY when it answers, else starts a private
# Xvfb that ends with the calling shell.
if [ -z "${DISPLAY:-}" ] || ! xdotool getdisplaygeometry >/dev/null 2>&1; then
  for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      # -noreset: a server that resets whenever its last client leaves refuses the connections
      # that arrive during the reset (a test starting its program right after another ended).
      Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp -noreset >/dev/null 2>&1 &
      QUAVIMO_XVFB_PID=$!
      trap 'kill $QUAVIMO_XVFB_PID 2>/dev/null || true' EXIT
      export DISPLAY=":$n"
      # The socket appears before the server accepts clients: wait until one gets an answer.
      for _ in $(seq 1 100); do
        xdotool getdisplaygeometry >/dev/null 2>&1 && break
        sleep 0.1
      done
      break
    fi
  done
fi
# Not needed, only faster: Xvfb's OpenGL is a software renderer the program never uses, and making
# Qt's shared GL context at start costs about 60 ms of every start.
export QT_XCB_GL_INTEGRATION=${QT_XCB_GL_INTEGRATION:-none}
