#!/bin/sh
# Builds data/devoDERodezeza.mdc, the default extended event actions delivered beside the
# program: a zip archive of data/mdc/novaSET_PRO.evcfgex protected (traditional PKWARE
# encryption) with the configuration-package password of the deployment.
#
# Usage: scripts/make_mdc.sh [common-file]
#   common-file: ini file whose "Deployment" section holds Package.Password
#                (default: data/template.common, the installed defaults)
# Needs Debian's zip package. Re-run it after editing the source file and commit the result.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
common=${1:-"$root/data/template.common"}
source_file="$root/data/mdc/novaSET_PRO.evcfgex"
archive="$root/data/devoDERodezeza.mdc"

# The password is read from the Deployment section, never printed.
password=$(awk -F= '
    /^\[/ { in_section = ($0 == "[Deployment]") ; next }
    in_section && $1 == "Package.Password" { sub(/^[^=]*=/, ""); sub(/\r$/, ""); print; exit }
' "$common")
if [ -z "$password" ]; then
    echo "make_mdc: no Package.Password in the Deployment section of $common" >&2
    exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$source_file" "$tmp/novaSET_PRO.evcfgex"
# Fixed time stamp, so that only a change of the content changes the member.
touch -t 202401010000 "$tmp/novaSET_PRO.evcfgex"
(cd "$tmp" && zip -q -X -j -P "$password" out.mdc novaSET_PRO.evcfgex)
unzip -tq -P "$password" "$tmp/out.mdc" >/dev/null
mv "$tmp/out.mdc" "$archive"
echo "written $archive"
