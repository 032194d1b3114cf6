#!/usr/bin/env bash
# Set-up, build, then start kavrin with the given arguments.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
exec "$root/build/bin/kavrin" "$@"
