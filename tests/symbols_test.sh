#!/bin/sh
# The symbols that support needs for a crash in the shipped DLL: each export's address, looked up
# in Quorlin.dll.debug, names that function and a line of its source file.
# Usage: symbols_test.sh OBJDUMP ADDR2LINE DLL
set -eu
objdump=$1 addr2line=$2 dll=$3
base=$("$objdump" -p "$dll" | awk '$1 == "ImageBase" { print $2 }')
exports=$("$objdump" -p "$dll" | sed -n 's/^[[:space:]]*\[ *[0-9]*\] \([A-Za-z]*\)$/\1/p')
rvas=$("$objdump" -p "$dll" | sed -n 's/^[[:space:]]*\[ *[0-9]*\] +base\[ *[0-9]*\] *\([0-9a-f]*\) Export RVA$/\1/p')
[ "$(echo "$exports" | wc -w)" -eq 4 ] || { echo "symbols: expected 4 exports, found: $exports"; exit 1; }
failed=0
# shellcheck disable=SC2086  # one argument a word
set -- $rvas
for name in $exports; do
  address=$(printf '0x%x' $((0x$base + 0x$1)))
  shift
  found=$("$addr2line" -f -e "$dll.debug" "$address" | tr '\n' ' ')
  echo "symbols: $name at $address: $found"
  case "$found" in
    "$name"*" /quorlin/module/"*.cpp:[1-9]*) ;;
    *) echo "symbols: $name is not named with its source line"; failed=1 ;;
  esac
done
exit "$failed"
