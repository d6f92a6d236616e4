#!/usr/bin/env bash
# `cmake --install` gives a runnable tree: the installed program finds its package,
# shows the game's window, and the desktop entry registers the app's URL scheme.
#   check-install.sh <build dir>
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
id=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["CFBundleIdentifier"])' \
  "$build/App/Resources/Info.json")

desktop="$prefix/share/applications/$id.desktop"
grep -qx "Exec=$prefix/lib/$id/App %U" "$desktop" || { echo "desktop entry runs the wrong program"; exit 1; }
grep -qx "MimeType=x-scheme-handler/keelson-game;" "$desktop" || { echo "no URL scheme in the desktop entry"; exit 1; }
[[ -f "$prefix/share/icons/hicolor/scalable/apps/$id.svg" ]] || { echo "no icon"; exit 1; }

"$prefix/bin/$id" --version | grep -q "^App " || { echo "the installed link does not run the program"; exit 1; }

# A real start from the installed tree, with its own data: the window is saved once it shows.
data="$prefix/data"
shot="$prefix/window.png"
timeout 60 "$prefix/bin/$id" --non-unique --data-dir="$data" --screenshot="$shot" >"$prefix/out.txt" 2>&1 &
app=$!
for _ in $(seq 1 300); do
  [[ -s "$shot" ]] && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$app" 2>/dev/null || true
wait "$app" || true
grep -q "Loading app at keelson://localhost" "$prefix/out.txt" || { cat "$prefix/out.txt"; echo "the installed app did not load its game"; exit 1; }
[[ -s "$shot" ]] || { cat "$prefix/out.txt"; echo "the installed app showed no window"; exit 1; }
echo "installed tree runs: $prefix"
