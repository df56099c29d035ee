#!/usr/bin/env bash
# The fixture of a build tree's tests (cmake/Tests.cmake runs it before the first test and after the
# last): the tests' own prefix, apart from the one the user's runs have.
#   test-prefix.sh begin BUILD_DIR PREFIX
#       makes PREFIX afresh from the tree's template, whatever ran in it before, and arms the heap's
#       checks there (tools/heap-check.sh)
#   test-prefix.sh end BUILD_DIR PREFIX
#       ends whatever is still running in PREFIX: no test leaves a program behind
set -euo pipefail
tools="$(cd "$(dirname "$0")" && pwd)"
[ $# -eq 3 ] || { echo "usage: test-prefix.sh begin|end BUILD_DIR PREFIX" >&2; exit 2; }
prefix="$3"
QUORLIN_BUILD="$(cd "$2" && pwd)"
# shellcheck source=tools/wine-env.sh
. "$tools/wine-env.sh"
wine_prefix_stop "$prefix"
case "$1" in
  begin)
    rm -rf "$prefix"
    WINEPREFIX_QUORLIN="$prefix" exec "$tools/heap-check.sh" arm "$2" ;;
  end) ;;
  *) echo "usage: test-prefix.sh begin|end BUILD_DIR PREFIX" >&2; exit 2 ;;
esac
