#!/usr/bin/env bash
# Builds the Debian package from a build folder into a scratch folder and checks what it
# holds, what it declares and its desktop files.
#   check_package.sh <build folder> <scratch folder> <expected programs...>
# (a program name alone is expected in usr/bin, a name with a folder below usr)
set -euo pipefail
build=$1
scratch=$2
shift 2
programs=("$@")

fail=0
problem() { echo "FAIL: $*" >&2; fail=1; }

rm -rf "$scratch"
mkdir -p "$scratch"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch" > "$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log" >&2
  exit 1
}
shopt -s nullglob
debs=("$scratch"/meterscope_*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "FAIL: expected one meterscope_*.deb, found ${#debs[@]}" >&2; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

# The content list.
content=$(dpkg-deb -c "$deb" | awk '{print $6}')
expect_file() {
  grep -qxF "./$1" <<<"$content" || problem "missing in the package: $1"
}
for p in "${programs[@]}"; do
  case $p in
    */*) expect_file "usr/$p" ;;  # a helper outside the program folder
    *) expect_file "usr/bin/$p" ;;
  esac
done
expect_file usr/share/applications/org.meterscope.Meterscope.desktop
expect_file usr/share/metainfo/org.meterscope.Meterscope.metainfo.xml
expect_file usr/share/icons/hicolor/scalable/apps/meterscope.svg
for size in 16 24 32 48 64 128 256; do
  expect_file "usr/share/icons/hicolor/${size}x${size}/apps/meterscope.png"
done
for icon in energy volume mass time optime power temperature tempdiff extTempbmp pressure \
            timer pwd error retry electric reservate limittemperature; do
  expect_file "usr/share/meterscope/image/$icon.bmp"
done
expect_file usr/share/meterscope/demo/demo-bus.txt
unit=usr/lib/systemd/system/meterscope-monitor@.service
monitor_unit=0
for p in "${programs[@]}"; do [ "$p" = meterscope-bus ] && monitor_unit=1; done
[ $monitor_unit -eq 1 ] && expect_file "$unit"
expect_file usr/share/doc/meterscope/copyright
expect_file usr/share/meterscope/demo/telegrams/LICENSE
# Nothing but the prefix, and no build leftovers (tests, static libraries, headers).
if unexpected=$(grep -vE '^\./$|^\./usr/' <<<"$content"); then
  problem "outside /usr: $unexpected"
fi
if leftovers=$(grep -E '\.(a|h|o)$|_test$|/include/|/bin/image/' <<<"$content"); then
  problem "build leftovers: $leftovers"
fi

# The declared dependencies.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for d in libqt6widgets6 libqt6gui6 libqt6core6 libqt6serialport6 libqt6network6 libpugixml1v5 \
         qt6-qpa-plugins fonts-dejavu-core; do
  grep -qE "(^|, )$d( |,|$)" <<<"$depends" || problem "Depends lacks $d"
done
[ "$(dpkg-deb -f "$deb" Package)" = meterscope ] || problem "package name"
# The description names every kind of link and every command-line program.
description=$(dpkg-deb -f "$deb" Description)
for words in "serial port" "UDP" "level converter" "TCP gateway" "RFC 2217" meterscope-sim \
             meterscope-bus meterscope-decode meterscope-project; do
  grep -qF "$words" <<<"$description" || problem "Description lacks \"$words\""
done
[ "$(dpkg-deb -f "$deb" Version)" = "$(grep -oE 'kProgramVersion = "[0-9.]+"' \
    "$(dirname "$0")/../../src/core/project/ConfigExport.h" | grep -oE '[0-9.]+')" ] ||
  problem "package version differs from the program's"

# The unpacked files: the desktop entry, the AppStream data and the program itself.
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
if command -v desktop-file-validate > /dev/null; then
  desktop-file-validate "$root/usr/share/applications/org.meterscope.Meterscope.desktop" ||
    problem "desktop-file-validate"
else
  echo "desktop-file-validate not found: skipped"
fi
if command -v appstreamcli > /dev/null; then
  appstreamcli validate --no-net "$root/usr/share/metainfo/org.meterscope.Meterscope.metainfo.xml" ||
    problem "appstreamcli validate"
else
  echo "appstreamcli not found: skipped"
fi
# The monitor's service: one instance per project folder, restarted after a failure, with
# the hardening; systemd itself finds nothing wrong in it.
if [ $monitor_unit -eq 1 ]; then
  for line in "ExecStart=/usr/bin/meterscope-bus monitor --project %f \$METERSCOPE_MONITOR_OPTIONS" \
              "Restart=on-failure" "DynamicUser=yes" "ReadWritePaths=%f" "NoNewPrivileges=yes" \
              "ProtectSystem=strict" "ProtectHome=read-only" "PrivateTmp=yes"; do
    grep -qxF "$line" "$root/$unit" || problem "$unit lacks $line"
  done
  if command -v systemd-analyze > /dev/null; then
    # Only what it says about the file itself (the program is not installed here).
    if complaints=$(systemd-analyze verify --man=no "$root/$unit" 2>&1 | grep -F "meterscope-monitor@.service:"); then
      problem "systemd-analyze verify: $complaints"
    fi
  else
    echo "systemd-analyze not found: the unit is not verified"
  fi
fi
# The licences: the program's MIT, the demo telegrams' own BSD-3-Clause, both with
# their texts; the AppStream data names the same.
copyright="$root/usr/share/doc/meterscope/copyright"
grep -qx "License: MIT" "$copyright" || problem "copyright: no MIT licence"
grep -qx "License: BSD-3-Clause" "$copyright" || problem "copyright: no BSD-3-Clause licence"
grep -qx " Copyright (c) 2026 The Meterscope developers" "$copyright" ||
  problem "copyright: the MIT text is missing"
grep -qx " Copyright (c) 2010-2012, Raditex Control AB" "$copyright" ||
  problem "copyright: the BSD text is missing"
metainfo="$root/usr/share/metainfo/org.meterscope.Meterscope.metainfo.xml"
grep -q "<project_license>MIT</project_license>" "$metainfo" || problem "metainfo: project_license"
grep -q "<metadata_license>CC0-1.0</metadata_license>" "$metainfo" ||
  problem "metainfo: metadata_license"
for words in "level converter" "TCP gateway" "RFC 2217"; do
  grep -qF "$words" "$metainfo" || problem "metainfo: the description lacks \"$words\""
done
for p in "${programs[@]}"; do
  case $p in
    */*) ;;
    *) grep -qF "<binary>$p</binary>" "$metainfo" || problem "metainfo: $p not in <provides>" ;;
  esac
done
if [ -x "$root/usr/bin/Meterscope" ]; then
  version=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$root/usr/bin/Meterscope" --version)
  [ "$version" = "Meterscope $(dpkg-deb -f "$deb" Version)" ] || problem "--version printed: $version"
fi
# Serflash answers a lone --help or --version without a display too.
if [ -x "$root/usr/bin/Serflash" ]; then
  version=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$root/usr/bin/Serflash" --version)
  [ "$version" = "Serflash 1.000" ] || problem "Serflash --version printed: $version"
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$root/usr/bin/Serflash" --help |
    grep -q "^Usage: Serflash PORT" || problem "Serflash --help"
fi

[ $fail -eq 0 ] && echo "package checks passed"
exit $fail
