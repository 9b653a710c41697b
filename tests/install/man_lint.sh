#!/bin/sh
# The man page renders without a single warning, style notes included (what
# plain `mandoc -T lint` reports).
# Usage: man_lint.sh <page>; exit 77 (skipped) when no formatter is here.
page=$1
if command -v mandoc >/dev/null; then
  # Whether the pages that .Xr names are installed, and whether the
  # machine's manual database is up to date, are the machine's business,
  # not the page's: those notes are left out.
  messages=$(mandoc -T lint -W style "$page" 2>&1 |
    grep -v -e 'referenced manual not found' -e 'outdated mandoc.db')
  # A quoted word that is also a macro's name (No, Ns, Pa...) is read as
  # the macro and vanishes from the page without a warning: the system's
  # words that DIAGNOSTICS quotes must come through whole.
  mandoc -T ascii "$page" | col -b | tr -s ' \n' '  ' |
    grep -q '"No such file or directory"' ||
    messages="$messages${messages:+
}DIAGNOSTICS does not show \"No such file or directory\" whole"
  [ -z "$messages" ] && exit 0
  printf '%s\n' "$messages"
  exit 1
fi
if command -v groff >/dev/null; then
  # groff reports mistakes but still succeeds: any message is a failure.
  messages=$(groff -mandoc -ww -z "$page" 2>&1)
  [ -z "$messages" ] && exit 0
  printf '%s\n' "$messages"
  exit 1
fi
echo "neither mandoc nor groff is installed: cannot check $page"
exit 77
