#!/usr/bin/env bash
# Starts the demo service in the foreground (Ctrl-C ends it). It prints the program's settings as
# export lines; --ready-file PATH also writes them to PATH once it serves. All options: --help.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 tools/demo-service/demo_service.py "$@"
