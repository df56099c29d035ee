#!/usr/bin/env bash
# The tests leave the user's prefix alone, and it leaves them alone: with the DLL registered in the
# build's own prefix, as tools/run.sh leaves it, the contract test (which starts from a registry
# without the class) still passes in the test prefix, and the user's registration is still there
# after it. The registration this test adds to the user's is taken away again (it is counted).
# Usage: user_prefix_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
tools="$(cd "$1" && pwd)/tools"
build="$(cd "$2" && pwd)"
user=(env -C "$build/bin" -u WINEPREFIX_QUORLIN -u DISPLAY -u QUORLIN_DISPLAY -u QUORLIN_SESSION)
failed=0

registered() {
  "${user[@]}" "$tools/wine-run" "$build" reg query 'HKCR\Corvane.FormulaGridSupport\CLSID' >/dev/null 2>&1
}

"${user[@]}" "$tools/wine-run" "$build" regsvr32 /s Quorlin.dll
# shellcheck disable=SC2317  # run by the trap
finish() {
  "${user[@]}" "$tools/wine-run" "$build" regsvr32 /s /u Quorlin.dll || true
}
trap finish EXIT
registered || { echo "user_prefix: regsvr32 did not register the DLL in the user's prefix"; exit 1; }

if QUORLIN_TEST=contract_test_beside_user QUORLIN_TEST_END='^contract_test: [0-9]+ groups, 0 failed' \
  "$tools/test-run" "$build" "$build/bin/contract_test.exe" >"$build/test-results/user_prefix.out" 2>&1; then
  echo "user_prefix: $(grep -m1 '^contract_test: ' "$build/test-results/user_prefix.out") beside the user's registration"
else
  echo "user_prefix: the contract test failed beside the user's registration:"
  tail -20 "$build/test-results/user_prefix.out" | sed 's/^/  /'
  failed=1
fi
if registered; then
  echo "user_prefix: the user's registration is still there"
else
  echo "user_prefix: the user's registration is gone"
  failed=1
fi
exit "$failed"
