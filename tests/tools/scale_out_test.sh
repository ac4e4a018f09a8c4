#!/usr/bin/env bash
# Runs the two commands of docs/scale-out.md as they are written there: on this machine, and over
# two stand-in hosts through --sshlogin, with an ssh replacement that runs each command in a
# directory of its own per host. Every output must equal, byte for byte, what one zrvscale run over
# the same list writes. Exits 77 (skipped) without parallel or rsync.
# Usage: scale_out_test.sh DOC BUILD_DIR
set -euo pipefail
doc=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
build=$(cd "$2" && pwd)
for tool in parallel rsync; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed (scripts/setup installs it): skipped"
    exit 77
  fi
done

# The fenced block after the line <!-- tested: NAME -->.
command_named() {
  awk -v marker="<!-- tested: $1 -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$doc"
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export PATH="$build:$PATH"
export HOME="${HOME:-$scratch}"
# parallel keeps its state (and the citation notice's acknowledgement) here, not in the home.
export PARALLEL_HOME="$scratch/parallel-home"
mkdir -p "$PARALLEL_HOME"
touch "$PARALLEL_HOME/will-cite"

# The ssh stand-in: each host's login directory is remote/HOST; the command runs there with the
# same shell quoting ssh gives it, and with HOME and SHELL set as sshd sets them for a login (the
# remote side of parallel starts its job with $SHELL, which a test runner may not pass on).
cat >"$scratch/ssh" <<'STAND_IN'
#!/usr/bin/env bash
while [ $# -gt 0 ]; do
  case "$1" in
    -o | -p | -l | -i | -F | -S | -O) shift 2 ;;
    -*) shift ;;
    *) host=$1; shift; break ;;
  esac
done
if [ "${1:-}" = "--" ]; then shift; fi
mkdir -p "$REMOTE_ROOT/$host"
cd "$REMOTE_ROOT/$host"
export HOME="$REMOTE_ROOT/$host" SHELL=/bin/bash
exec bash -c "$*"
STAND_IN
chmod +x "$scratch/ssh"
export REMOTE_ROOT="$scratch/remote"

batch="$scratch/batch"
mkdir -p "$batch/photos/more"
zrv-testchart "$batch/photos/chart.png" 512
zrv-testchart --photo "$batch/photos/more/a landscape.png" 576
zrv-testchart "$batch/photos/more/small.png" 200
zrv-testchart --photo "$batch/photos/wide.png" 900
cd "$batch"
find photos -type f \( -iname '*.jpg' -o -iname '*.png' \) | sort > list.txt
mapfile -t inputs < list.txt
zrvscale --quiet --fit '320x320>' --output-dir "$scratch/expected" "${inputs[@]}"

failed=0
for name in local ssh; do
  command=$(command_named "$name")
  if [ -z "$command" ]; then
    echo "FAIL: no command marked '$name' in $doc"
    failed=1
    continue
  fi
  rm -rf thumbs batch.log "$REMOTE_ROOT"
  if ! PARALLEL_SSH="$scratch/ssh" bash -euo pipefail -c "$command"; then
    echo "FAIL: the $name command failed"
    failed=1
    continue
  fi
  for input in "${inputs[@]}"; do
    output="thumbs/$(basename "$input")"
    if ! cmp -s "$output" "$scratch/expected/$(basename "$input")"; then
      echo "FAIL: $name: $output differs from one zrvscale run's, or is missing"
      failed=1
    fi
  done
  if [ "$(ls thumbs | wc -l)" -ne "${#inputs[@]}" ]; then
    echo "FAIL: $name: thumbs/ holds $(ls thumbs | wc -l) files for ${#inputs[@]} inputs"
    failed=1
  fi
  # The joblog's header and a line per input, each with exit status 0 (its seventh column).
  if [ "$(awk -F'\t' 'NR > 1 && $7 == 0' batch.log | wc -l)" -ne "${#inputs[@]}" ]; then
    echo "FAIL: $name: batch.log does not show every input done"
    cat batch.log
    failed=1
  fi
  # The hosts keep nothing once the outputs are back.
  if [ -d "$REMOTE_ROOT" ] && [ -n "$(find "$REMOTE_ROOT" -type f)" ]; then
    echo "FAIL: $name: files left on the hosts:"
    find "$REMOTE_ROOT" -type f
    failed=1
  fi
  # Its second column names the host: ':' is this machine.
  if [ "$name" = ssh ] && [ "$(awk -F'\t' 'NR > 1 && $2 != ":"' batch.log | wc -l)" -eq 0 ]; then
    echo "FAIL: ssh: no job ran on a stand-in host"
    failed=1
  fi
done
for input in "${inputs[@]}"; do
  [ -f "$input" ] || { echo "FAIL: the input $input is gone"; failed=1; }
done
[ $failed -eq 0 ] && echo "both commands of $(basename "$doc") give what one zrvscale run gives"
exit $failed
