#!/bin/sh
# zeptra-address encodes a plain address and decodes it back; damaged and
# foreign-key addresses are refused.
set -eu
tool="$1"
plain='ZEPTRA://LIVE/S=TCP:10.0.0.5:8000|news'
enc=$("$tool" encode "$plain")
case "$enc" in ZEPTRA://LIVE/S=*|ZEPTRA://LIVE/C=*) echo "not enciphered: $enc"; exit 1 ;; ZEPTRA://LIVE/*) ;; *) echo "bad: $enc"; exit 1 ;; esac
dec=$("$tool" decode "$enc")
[ "$dec" = "$plain" ] || { echo "round trip gave $dec"; exit 1; }
# Known address made with the default key by an independent tool.
dec=$("$tool" decode 'zeptra://live/G484DXSYQLVAN6EH4JD2FET75BTY8AUF3CU9922')
[ "$dec" = 'ZEPTRA://LIVE/C=TCP:10.0.0.5:8000' ] || { echo "known address gave $dec"; exit 1; }
if "$tool" decode 'ZEPTRA://LIVE/ABCDEFGH' 2>/dev/null; then echo "damaged address accepted"; exit 1; fi
if "$tool" encode 'ZEPTRA://LIVE/S=TCP:1.2.3.4:80' 2>/dev/null; then echo "address without | accepted"; exit 1; fi
keyfile=$(mktemp)
trap 'rm -f "$keyfile"' EXIT
echo 0123456789abcdef01234567 > "$keyfile"
other=$("$tool" --key-file "$keyfile" encode "$plain")
[ "$other" != "$enc" ] || { echo "the key file was ignored"; exit 1; }
dec=$("$tool" --key-file "$keyfile" decode "$other")
[ "$dec" = "$plain" ] || { echo "round trip with the key file gave $dec"; exit 1; }
if "$tool" decode "$other" 2>/dev/null; then echo "foreign-key address accepted"; exit 1; fi
echo ok
