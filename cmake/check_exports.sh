#!/bin/sh
# Fails unless the shared library $1 defines exactly the dynamic symbols
# Initialize, CreateInstance and Terminate.
set -eu
got=$(nm -D --defined-only "$1" | awk '{print $NF}' | sort | tr '\n' ' ')
want="CreateInstance Initialize Terminate "
if [ "$got" != "$want" ]; then
  echo "$1 exports: $got"
  echo "expected:   $want"
  exit 1
fi
echo "$1 exports exactly: $got"
