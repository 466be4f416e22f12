#!/bin/sh
# check_not_needed.sh FILE SONAME...: fails when FILE records one of the SONAMEs as needed (it would be loaded at
# every start instead of on first use).
file="$1"; shift
needed=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
status=0
for soname in "$@"; do
  if printf '%s\n' "$needed" | grep -qxF "$soname"; then
    echo "$file needs $soname at start: the program uses data of it (a vtable, type information or a variable)" >&2
    status=1
  fi
done
exit $status
