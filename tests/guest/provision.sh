#!/bin/bash
# Runs once in the guest when its image is made (tests/guest/image.sh): the
# i386 packages' maintainer scripts, which only a machine that runs 32-bit
# code can run, then the Wine prefix every later boot starts from (its
# first wineboot takes minutes under emulation; later boots get it ready).
set -euxo pipefail
export DEBIAN_FRONTEND=noninteractive
dpkg --configure -a || true
apt-get install -y -f --no-download --no-install-recommends wine32:i386
dpkg --configure -a
dpkg-query -W -f='${Status}\n' wine32:i386 | grep -q "install ok installed"
/usr/lib/wine/wine --version
export WINEPREFIX=/opt/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
wineserver -w
apt-get clean
