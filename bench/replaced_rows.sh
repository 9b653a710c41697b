# shellcheck shell=bash
# Sourced by bench/network_replaced.sh, and by bench/network_gluster.sh
# with ROWS naming this file: the rows of bench/replaced_file.c on the
# mounts $A and $B.  Needs $replaced, the built program.
: "${replaced:=build/bench-network/replaced_file}"
if [ ! -x "$replaced" ]; then
  mkdir -p "$(dirname "$replaced")"
  cc -O2 -o "$replaced" bench/replaced_file.c
fi
rounds=${rounds:-8}
label=${label:-}
echo "| ${label}way of looking through A, just after B replaced the file | new | old | neither | failed |"
echo "|---|---|---|---|---|"
for row in "held same" "held later" "closed same" "closed later"; do
  # shellcheck disable=SC2086
  set -- $row
  [ "$1" = held ] && kept="A held the old file open" || kept="A had closed the old file"
  echo "| **$kept, the new one made in the $2 second** | | | | |"
  [ "$2" = later ] && when=later || when=same
  echo "  $label$row ..." >&2
  "$replaced" "$A/replaced" "$B/replaced" "$rounds" 0 "$1" "$when"
done
echo "| **A held the old file open, the new one longer** | | | | |"
"$replaced" "$A/replaced" "$B/replaced" "$rounds" 0 held same sizes
echo "| **A closed the old file, looked 1 s after the replacement** | | | | |"
"$replaced" "$A/replaced" "$B/replaced" "$rounds" 1000 closed same
echo "| **A closed the old file, looked 5 s after the replacement** | | | | |"
"$replaced" "$A/replaced" "$B/replaced" 3 5000 closed same
