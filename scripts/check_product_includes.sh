#!/bin/sh
# Product code includes no header from a tests/ folder: every .h and .cpp
# outside the folders of tests and test support (tests/, screentests/,
# fuzz/, testing/, bench/) is searched for an #include whose
# path has a tests/ part. Prints each offending line; exit 1 when any.
# Usage: check_product_includes.sh <source root>
root="${1:-.}"
cd "$root" || exit 2
found=$(find . \( -name build -o -name 'build-*' -o -name .git -o -name tests \
                  -o -name screentests -o -name fuzz -o -name testing -o -name bench \) -prune -o \
             \( -name '*.h' -o -name '*.cpp' \) -type f -print |
        xargs grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*/)?tests/' 2>/dev/null)
if [ -n "$found" ]; then
  echo "product code includes headers from tests/ folders:"
  echo "$found"
  exit 1
fi
echo "no product source includes a header from a tests/ folder"
exit 0
