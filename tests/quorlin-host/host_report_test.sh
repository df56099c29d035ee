#!/usr/bin/env bash
# The replay's HTML report as a browser sees it. A folder of three scripts, two of which fail steps
# (one of them on a cell text that is markup), replayed with --report in the test prefix; the page
# then opened from the file system by headless Chromium, whose DOM must hold every script, step,
# failure and picture, the markup as text and never as elements. The page may reach nothing
# outside its folder: Chromium's net log must show no request made for the page, and every
# picture the page shows must load, from the folder. A screenshot of the page is kept in
# test-results for a person to look at.
# Usage: host_report_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
tools="$(cd "$1" && pwd)/tools"
build="$(cd "$2" && pwd)"
tree="${WINEPREFIX_QUORLIN:?the test prefix}"
work="$build/host-report-test"
scripts="$work/scripts" report="$work/report" dom="$work/dom.html" tags="$work/tags.html"
screenshot="$build/test-results/report-screenshot.png"
rm -rf "$work" && mkdir -p "$scripts" "$work/home" "$build/test-results"
failed=0

fail() {
  echo "host_report: $*"
  failed=1
}

# A failure named by $1 for the lines on standard input, when there are any: how many, the first
# three. Standard input is no pipe's: fail must run in this shell.
fail_lines() {
  local lines
  lines="$(cat)"
  [ -n "$lines" ] || return 0
  fail "$1 ($(wc -l <<<"$lines") in all):"
  head -3 <<<"$lines" | cut -c1-300 | sed 's/^/  /'
}

# ---- The run: its host in the test prefix, on a display of its own (the hosts' windows meet no
# other test's), with the DLL registered for its length.
user_run() {
  env -C "$build/bin" -u DISPLAY -u QUORLIN_DISPLAY -u QUORLIN_SESSION \
    WINEPREFIX_QUORLIN="$tree" "$tools/wine-run" "$build" "$@"
}
# shellcheck disable=SC2317  # run by the trap
finish() {
  user_run regsvr32 /s /u Quorlin.dll || true
}
trap finish EXIT
user_run regsvr32 /s Quorlin.dll

# s1 passes; s2 writes markup into a cell and fails on reading it back; s3 fails two steps.
printf '%s\n' 'SelectCell 1 1' 'GetCellData 1 1 "Region"' 'SetCellData 5 1 "fine"' 'GetCellData 5 1 "fine"' \
  >"$scripts/a-passes.txt"
printf '%s\n' 'SelectCell 2 2' 'SetCellData 2 2 "<img src=x onerror=alert(1)>"' 'GetCellData 2 2 "other"' \
  'SelectCell 3 1' >"$scripts/b-markup.txt"
printf '%s\n' 'GetCellData 1 2 "Units"' 'GetCellData 3 2 "96"' 'SelectRow 3' 'GetCellData 4 1 "West"' \
  >"$scripts/c-fails.txt"
status=0
user_run quorlin-host.exe replay "Z:${scripts//\//\\}" --jobs 2 --keep-going --report "Z:${report//\//\\}" \
  >"$work/replay.out" 2>&1 || status=$?
if [ "$status" -ne 1 ] || [ ! -s "$report/index.html" ]; then
  echo "host_report: the replay exited $status (a step failed: 1) and left no $report/index.html; its output:"
  sed 's/^/  /' "$work/replay.out"
  exit 1
fi

# ---- Chromium, headless, as root or not, with a profile and a home of the test's own. No host
# name resolves; the browser's own background requests, which no flag turns all off, name no page
# as their initiator.
page_url() {
  local LC_ALL=C path="$1" url="file://" i c
  for ((i = 0; i < ${#path}; i++)); do
    c="${path:i:1}"
    case "$c" in
      [A-Za-z0-9/._~-]) url+="$c" ;;
      *) url+="$(printf '%%%02X' "'$c")" ;;
    esac
  done
  echo "$url"
}
report_url="$(page_url "$report")"
chromium_run() {
  env -u DISPLAY HOME="$work/home" timeout 60 chromium --headless --no-sandbox --disable-gpu \
    --user-data-dir="$work/profile" --no-first-run --disable-extensions --disable-background-networking \
    --disable-component-update --disable-sync --disable-default-apps --disable-breakpad \
    --host-resolver-rules='MAP * ~NOTFOUND' "$@"
}

# The page itself, as a user opens it: its DOM, its console, and every request the network stack saw.
chromium_run --enable-logging=stderr --v=0 --log-net-log="$work/net-log.json" --dump-dom \
  "$report_url/index.html" >"$dom" 2>"$work/chromium.err" ||
  { fail "chromium could not load the page:"; sed 's/^/  /' "$work/chromium.err"; exit 1; }
# One tag a line, for the checks of one element's contents.
sed 's/</\n</g' "$dom" >"$tags"

# ---- What the DOM holds.

# The start tag of the element whose id is $1.
start_tag() {
  grep -m1 -E "^<[a-z0-9]+ ([^>]* )?id=\"$1\"" "$tags"
}

# The element whose id is $1, one tag a line, from its start tag to its own end tag.
element() {
  local name="" depth=0 line
  local start="^<([a-z0-9]+) ([^>]* )?id=\"$1\""
  while IFS= read -r line; do
    if [ -z "$name" ]; then
      [[ "$line" =~ $start ]] || continue
      name="${BASH_REMATCH[1]}"
    fi
    echo "$line"
    [[ "$line" =~ ^\<${name}[\ \>] ]] && depth=$((depth + 1))
    [[ "$line" =~ ^\</$name\> ]] && depth=$((depth - 1))
    [ "$depth" -gt 0 ] || return 0
  done <"$tags"
}

# The text of element $1, its tags left out.
text_of() {
  element "$1" | sed 's/<[^>]*>//g' | tr -s ' \n' ' '
}

# Element $1 is a NAME element of each class in CLASSES ("script failed").
check_element() {
  local id="$1" name="$2" tag class
  tag="$(start_tag "$id")" || { fail "no element with id $id"; return 0; }
  [[ "$tag" =~ ^\<${name}[\ \>] ]] || fail "#$id is no <$name>: $tag"
  for class in $3; do
    [[ "$tag" =~ \ class=\"([^\"]*\ )?$class(\ [^\"]*)?\" ]] || fail "#$id is not of class $class: $tag"
  done
}

# The part of element $1 that is its first TAG $2 element, one tag a line.
part_of() {
  element "$1" | sed -n "/^<$2[ >]/,/^<\/$2>/p"
}

# Element $1 holds the picture $2 of class $3, and the file is a PNG beside the page. (grep reads
# the whole of a pipe here: a reader that quits early would fail the pipe's writer.)
check_picture() {
  local picture
  picture="$(element "$1" | grep -E "^<img ([^>]* )?class=\"([^\"]* )?$3( [^\"]*)?\"")" ||
    { fail "#$1 holds no <img class=\"$3\">"; return 0; }
  [[ "$picture" == *" src=\"$2\""* ]] || fail "#$1's $3 is not $2: $picture"
  [ "$(head -c 8 "$report/$2" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "$2, which #$1 shows, is no PNG beside the page"
}

grep -qF "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src 'self'; style-src 'unsafe-inline'" \
  "$dom" || fail "the page's Content-Security-Policy is not the one that allows no script and no network"
summary="$(text_of summary)"
[[ "$summary" == *"3 scripts: 1 passed, 2 failed"* ]] ||
  fail "#summary does not count 3 scripts: 1 passed, 2 failed: $summary"
[[ "$summary" =~ [0-9]\ m?s([^a-z]|$) ]] || fail "#summary gives no time the run took: $summary"

# Every script and every step: id, element, classes; a failed step's picture, each final picture.
while read -r id name classes; do
  check_element "$id" "$name" "$classes"
  case "$classes" in
    "step failed") check_picture "$id" "$id.png" failure-picture ;;
    script*) check_picture "$id" "$id-final.png" final-picture ;;
  esac
done <<'EOF'
s1 section script passed
s1-line-1 div step passed
s1-line-2 div step passed
s1-line-3 div step passed
s1-line-4 div step passed
s2 section script failed
s2-line-1 div step passed
s2-line-2 div step passed
s2-line-3 div step failed
s2-line-4 div step passed
s3 section script failed
s3-line-1 div step passed
s3-line-2 div step failed
s3-line-3 div step passed
s3-line-4 div step failed
EOF
# Each script's heading names its file; each step lies in its script's section.
for script in 1:a-passes.txt 2:b-markup.txt 3:c-fails.txt; do
  n="${script%%:*}"
  part_of "s$n" h2 | grep -F "${script#*:}" >/dev/null || fail "#s$n's <h2> does not name ${script#*:}"
  [ "$(element "s$n" | grep -cE "^<div ([^>]* )?id=\"s$n-line-[0-9]+\"")" -eq 4 ] ||
    fail "#s$n does not hold its 4 steps"
done
# The host's report of the step, folded away in the step.
part_of s2-line-3 details | grep -F 'host: report GetCellData 2 2' >/dev/null ||
  fail "#s2-line-3 holds no <details> with the host's report of the step"

# The list of failures: one link a failed step, each to an element of the page.
links="$(element failures | grep -E '^<a ([^>]* )?href="#' | sed -E 's/.* href="#([^"]*)".*/\1/' | tr '\n' ' ')"
check_element failures ol ""
[ "$(element failures | grep -cE '^<li[ >]')" -eq 3 ] || fail "#failures does not list 3 failed steps"
[ "$links" = "s2-line-3 s3-line-2 s3-line-4 " ] || fail "#failures links to [$links], not to the 3 failed steps"
for target in $links; do
  start_tag "$target" >/dev/null || fail "#failures links to #$target, which the page lacks"
done

# The cell's markup is text: escaped in the serialised DOM, and no element was made of it.
grep -qF '&lt;img src=x onerror=alert(1)&gt;' "$dom" || fail "the cell text <img src=x onerror=alert(1)> is not on the page as text"
if grep -qE '<img ([^>]* )?src="x"' "$dom"; then
  fail "the cell text became an element: $(grep -oE '<img ([^>]* )?src="x"[^>]*>' "$dom" | head -1)"
fi
# Attribute values left out: the text of one may hold anything.
if sed -E 's/="[^"]*"/=""/g' "$dom" | grep -E '<[a-z][^>]* onerror=' >/dev/null; then
  fail "an element of the page has an onerror attribute"
fi

# ---- Nothing leaves the folder. Every request the network stack saw names its initiator, the
# origin of the document it was made for; the browser's own requests name "not an origin". A file://
# page has no other way out but file:// pictures, which follow below.
fail_lines "the page made requests" < <(grep '"method":"' "$work/net-log.json" |
  grep -v '"initiator":"not an origin"' | grep -oE '"url":"[^"]*"' || true)
# Chromium names on its console whatever the page's policy refused, and whatever the page got wrong.
fail_lines "the page's console has messages" < <(grep -F ':CONSOLE' "$work/chromium.err" || true)

# Every picture and every image of a style, as the browser resolved it under the page's policy:
# loaded, and from the page's folder. The probe, a page of the test's own beside the report's
# folder, reads the report's page in a frame, which file access from files lets it do.
cat >"$work/probe.html" <<'EOF'
<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>
<pre id="facts">probe: no answer</pre>
<iframe id="page" src="report/index.html" style="width:1280px;height:3000px"></iframe>
<script>
var facts = [];
function urls(style, out) {
  for (var k = 0; k < style.length; k++) {
    var found = style.getPropertyValue(style[k]).match(/url\([^)]*\)/g);
    if (found) found.forEach(function (u) { out.push('style ' + style[k] + ' ' + u); });
  }
}
document.getElementById('page').addEventListener('load', function () {
  var page = this.contentDocument;
  if (!page) { document.getElementById('facts').textContent = 'probe: the page is out of reach'; return; }
  var loads = Array.prototype.map.call(page.images, function (img) {
    return new Promise(function (done) {
      if (img.complete) return done();
      img.addEventListener('load', done);
      img.addEventListener('error', done);
      img.loading = 'eager';
    }).then(function () {
      facts.push('picture ' + (img.naturalWidth > 0 ? 'loaded ' : 'broken ') + img.currentSrc);
    });
  });
  page.querySelectorAll('*').forEach(function (el) {
    var view = page.defaultView;
    urls(view.getComputedStyle(el), facts);
    urls(view.getComputedStyle(el, '::before'), facts);
    urls(view.getComputedStyle(el, '::after'), facts);
  });
  Promise.all(loads).then(function () {
    facts.push('probe: done');
    document.getElementById('facts').textContent = facts.join('\n');
  });
});
</script>
</body></html>
EOF
chromium_run --allow-file-access-from-files --dump-dom "$(page_url "$work/probe.html")" 2>/dev/null |
  sed -n '/<pre id="facts">/,/<\/pre>/p' | sed 's/<[^>]*>//g' >"$work/probe.out" || true
grep -qx 'probe: done' "$work/probe.out" ||
  fail "the probe could not read the page's pictures: $(head -1 "$work/probe.out")"
pictures="$(grep -c '^picture ' "$work/probe.out" || true)"
[ "$pictures" -eq 6 ] || fail "the page shows $pictures pictures, not 3 failure and 3 final pictures"
# The pictures that are not loaded files of the page's own folder.
strays() {
  local fact name
  while read -r fact; do
    name="${fact#"picture loaded $report_url/"}"
    [[ "$name" != "$fact" && "$name" != */* ]] || echo "$fact"
  done < <(grep '^picture ' "$work/probe.out" || true)
}
fail_lines "pictures that did not load from the page's folder" < <(strays)
fail_lines "images of the page's style" < <(grep '^style ' "$work/probe.out" || true)

# ---- The page as a person sees it.
rm -f "$screenshot"
chromium_run --screenshot="$screenshot" --window-size=1280,3000 --hide-scrollbars "$report_url/index.html" \
  >/dev/null 2>&1 || true
[ -s "$screenshot" ] || fail "chromium took no screenshot of the page"

if [ "$failed" -eq 0 ]; then
  echo "host_report: 3 scripts, 3 failed steps and 6 pictures on the page Chromium built; screenshot: $screenshot"
fi
exit "$failed"
