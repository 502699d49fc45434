#!/bin/sh
# Installs Lumetra from this unpacked archive for the current user: the program into
# ~/.local/share/lumetra (or the folder given), a menu entry and its icon. Nothing else.
#   ./install.sh [folder]        install or reinstall
#   ./install.sh --uninstall [folder]   remove the program, its menu entry and icon (your
#                                       games, settings and saves in ~/Lumetra stay)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
data=${XDG_DATA_HOME:-$HOME/.local/share}
apps=$data/applications
icons=$data/icons/hicolor/256x256/apps

uninstall=0
if [ "${1:-}" = "--uninstall" ]; then uninstall=1; shift; fi
target=${1:-$data/lumetra}
case $target in /*) ;; *) target=$PWD/$target ;; esac

if [ $uninstall = 1 ]; then
  if [ -f "$target/lumetra-package.json" ]; then rm -rf "$target"; fi
  rm -f "$apps/lumetra.desktop" "$icons/lumetra.png"
  echo "Lumetra removed from $target"
  exit 0
fi

if [ -e "$target" ] && [ ! -f "$target/lumetra-package.json" ] && [ -n "$(ls -A "$target" 2>/dev/null)" ]; then
  echo "install.sh: $target holds other files; choose an empty folder" >&2
  exit 1
fi
mkdir -p "$target" "$apps" "$icons"
if [ "$here" != "$target" ]; then
  cp -R "$here/." "$target/"
fi
cp "$here/lumetra.png" "$icons/lumetra.png"
desktop=$apps/lumetra.desktop
cat >"$desktop.tmp" <<ENTRY
[Desktop Entry]
Type=Application
Name=Lumetra
GenericName=Game library
Comment=Play your console games from the sofa
Exec="$target/lumetra-desktop"
Icon=$icons/lumetra.png
Path=$target
Terminal=false
Categories=Game;Emulator;
StartupWMClass=lumetra
ENTRY
mv "$desktop.tmp" "$desktop"
echo "Lumetra installed in $target; start it from your menu or with $target/lumetra-desktop"
