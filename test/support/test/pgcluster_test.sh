#!/usr/bin/env bash
# scripts/pgcluster on clusters of this test's own (never the CTest
# fixture's): a start on a new folder, a second start while it runs (refused,
# nothing changed), stop and start again (the table written before is still
# there, with the same password, env file and DSNs), and drop (the cluster
# and its server folder gone; the next start makes an empty one). Once with
# the server's folder inside <dir> and once with a <dir> whose socket path
# would be too long, so that the server's folder is below /tmp.
#
#   pgcluster_test.sh <scripts/pgcluster> <work folder>
set -euo pipefail
pgcluster=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
# a short folder of its own (the work folder's path may be long), and one
# whose socket path is too long whatever the work folder
short=$(mktemp -d /tmp/kse-pgcluster-test.XXXXXX)
long=$work/$(printf 'l%.0s' {1..100})
trap 'for c in "$short" "$long"; do "$pgcluster" drop "$c" >/dev/null 2>&1 || true; done; rm -rf "$short"' EXIT

failures=0
fail() { echo "FAIL ($case): $*" >&2; failures=$((failures + 1)); }

# psql as kelo on the cluster of $dir (its env file), the rows unaligned
query() { (. "$dir/env" && PGUSER=kelo psql -X -At -v ON_ERROR_STOP=1 -c "$1" 2>&1); }
rows() { query "SELECT string_agg(n::text, ',' ORDER BY n) FROM kgrp.kept"; }

for case in inside tmp; do
  if [ "$case" = inside ]; then dir=$short; else dir=$long; fi

  "$pgcluster" start "$dir" >/dev/null || { fail "start on a new folder: rc $?"; continue; }
  srv=$(cat "$dir/server_dir")
  case $case:$srv in
    inside:"$dir/server" | tmp:/tmp/kse-pgcluster.*) ;;
    *) fail "server folder $srv" ;;
  esac
  query "CREATE TABLE kgrp.kept (n int); INSERT INTO kgrp.kept VALUES (1), (2), (3)" >/dev/null ||
    fail "create the table"
  cp "$dir/password" "$work/password"
  cp "$dir/env" "$work/env"
  cp "$dir/odbc.ini" "$work/odbc.ini"

  # a second start while it runs: refused, and the cluster is the same one
  set +e
  out=$("$pgcluster" start "$dir" 2>&1)
  rc=$?
  set -e
  [ "$rc" -ne 0 ] || fail "a start on a running cluster exited 0"
  case $out in *"running already"*) ;; *) fail "a start on a running cluster said: $out" ;; esac
  [ "$(rows)" = 1,2,3 ] || fail "after the refused start: $(rows)"
  cmp -s "$dir/password" "$work/password" || fail "the refused start changed the password"
  [ "$(cat "$dir/server_dir")" = "$srv" ] || fail "the refused start changed the server folder"

  "$pgcluster" stop "$dir" >/dev/null || fail "stop: rc $?"
  query "SELECT 1" >/dev/null && fail "the server still answers after stop"
  [ -f "$srv/data/PG_VERSION" ] || fail "stop removed the data"
  "$pgcluster" stop "$dir" >/dev/null || fail "a second stop: rc $?"

  out=$("$pgcluster" start "$dir" 2>&1) || fail "start on the stopped cluster: $out"
  [ "$(rows)" = 1,2,3 ] || fail "after stop and start: $(rows)"
  for f in password env odbc.ini; do
    cmp -s "$dir/$f" "$work/$f" || fail "the start again changed $f"
  done

  "$pgcluster" drop "$dir" >/dev/null || fail "drop: rc $?"
  [ ! -e "$srv" ] || fail "drop left the server folder $srv"
  for f in server_dir password env odbc.ini sock; do
    [ ! -e "$dir/$f" ] && [ ! -L "$dir/$f" ] || fail "drop left $dir/$f"
  done
  "$pgcluster" drop "$dir" >/dev/null || fail "a second drop: rc $?"

  "$pgcluster" start "$dir" >/dev/null || { fail "start after drop: rc $?"; continue; }
  out=$(query "SELECT count(*) FROM pg_tables WHERE tablename = 'kept'")
  [ "$out" = 0 ] || fail "the cluster made after drop has the table ($out)"
  cmp -s "$dir/password" "$work/password" && fail "the cluster made after drop has the old password"
  "$pgcluster" drop "$dir" >/dev/null || fail "the last drop: rc $?"
done

if [ "$failures" -ne 0 ]; then
  echo "pgcluster_test: $failures failures" >&2
  exit 1
fi
echo "pgcluster_test: passed"
