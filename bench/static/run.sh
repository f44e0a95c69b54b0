#!/usr/bin/env bash
# Requests per second for the studio page route and for a static file, against nginx serving
# the same bytes, measured in the same run: wrk with 64 connections, rounds interleaved
# (server route, nginx, server static file, ...), medians reported. Then GET /qr alone.
#
#   bench/static/run.sh [build-folder] [seconds-per-run] [rounds]
#
# Everything listens on loopback only. tovaro-server needs its fixed port 7913 free; nginx
# gets another port. Both are stopped when the script ends. When 7913 is taken by another
# server, run the benchmark in a network namespace of its own (as root):
#   unshare -n bash -c 'ip link set lo up && bench/static/run.sh build 5 7'
# Figures on a shared machine vary a lot between runs: compare ratios from one run only.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
seconds=${2:-10}
rounds=${3:-5}
connections=64
nginx_port=${NGINX_PORT:-18913}
server_bin=$build/bin/tovaro-server
"$(dirname "$0")/../install-deps"

for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x "$server_bin" ] || { echo "missing: $server_bin (build tovaro-server first)" >&2; exit 1; }

work=$(mktemp -d)
server_pid=""
nginx_pid=""
cleanup() {
  local status=$?
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && { wait "$server_pid" 2>/dev/null || true; }
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && { wait "$nginx_pid" 2>/dev/null || true; }
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if (exec 3<>/dev/tcp/127.0.0.1/7913) 2>/dev/null; then
  echo "port 7913 is in use: stop the server there first" >&2
  exit 1
fi

# One copy of the studio page's bytes, served as a file by both servers.
mkdir -p "$work/root/site" "$work/nginx"
cp "$repo/studio/index.html" "$work/root/site/page.html"
cp "$repo/site/index.html" "$work/root/site/index.html"
chmod -R a+rX "$work"
page_bytes=$(stat -c %s "$work/root/site/page.html")

cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  # Tuned as nginx's users run it for a page: descriptors cached between requests, the body
  # sent with sendfile and the header in the same packet, no access log, no end to a
  # kept-alive connection within a run.
  access_log off;
  open_file_cache max=1000 inactive=60s;
  open_file_cache_valid 60s;
  open_file_cache_errors on;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000000;
  keepalive_timeout 300s;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { text/html html; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/root/site;
  }
}
CONF

(cd "$work/root" && exec "$server_bin" >"$work/server.log" 2>&1) &
server_pid=$!
nginx -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!

wait_up() {
  for _ in $(seq 1 100); do
    curl -fsS -o /dev/null "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "not answering: $1" >&2
  cat "$work/server.log" >&2
  exit 1
}
wait_up "http://127.0.0.1:7913/studio"
wait_up "http://127.0.0.1:$nginx_port/page.html"
kill -0 "$server_pid" 2>/dev/null || { echo "tovaro-server exited:" >&2; cat "$work/server.log" >&2; exit 1; }

# Every server must answer the same bytes.
for url in "http://127.0.0.1:7913/studio" "http://127.0.0.1:7913/page.html" \
           "http://127.0.0.1:$nginx_port/page.html"; do
  got=$(curl -fsS "$url" | wc -c)
  [ "$got" -eq "$page_bytes" ] || { echo "$url answered $got bytes, not $page_bytes" >&2; exit 1; }
done

# One wrk run: prints "requests/s cpu-microseconds-per-request". The CPU time is what the
# serving processes (pid and its children) spent, read from /proc: on a shared machine it
# varies much less than requests/s.
ticks=$(getconf CLK_TCK)
cpu_ticks() {
  local total=0 p
  for p in "$1" $(pgrep -P "$1"); do
    set -- $(cut -d' ' -f14,15 "/proc/$p/stat")
    total=$((total + $1 + $2))
  done
  echo "$total"
}
measure() {  # pid url
  local before after out
  before=$(cpu_ticks "$1")
  out=$(wrk -t2 -c$connections -d"${seconds}s" "$2")
  after=$(cpu_ticks "$1")
  echo "$out" | awk -v cpu=$((after - before)) -v hz="$ticks" '
    /requests in/ {n = $1} /^Requests\/sec:/ {r = $2}
    END {printf "%s %.1f\n", r, cpu / hz * 1e6 / n}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {print a / b}'; }
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

declare -a route nginx_file site_file route_us nginx_us site_us
for round in $(seq 1 "$rounds"); do
  read -r r u < <(measure "$server_pid" "http://127.0.0.1:7913/studio"); route+=("$r"); route_us+=("$u")
  read -r r u < <(measure "$nginx_pid" "http://127.0.0.1:$nginx_port/page.html"); nginx_file+=("$r"); nginx_us+=("$u")
  read -r r u < <(measure "$server_pid" "http://127.0.0.1:7913/page.html"); site_file+=("$r"); site_us+=("$u")
  echo "round $round: /studio ${route[-1]}/s ${route_us[-1]}us  nginx ${nginx_file[-1]}/s ${nginx_us[-1]}us  /page.html ${site_file[-1]}/s ${site_us[-1]}us" >&2
done
read -r qr qr_us < <(measure "$server_pid" "http://127.0.0.1:7913/qr")

m_route=$(printf '%s\n' "${route[@]}" | median)
m_nginx=$(printf '%s\n' "${nginx_file[@]}" | median)
m_site=$(printf '%s\n' "${site_file[@]}" | median)
u_route=$(printf '%s\n' "${route_us[@]}" | median)
u_nginx=$(printf '%s\n' "${nginx_us[@]}" | median)
u_site=$(printf '%s\n' "${site_us[@]}" | median)

echo
echo "page: $page_bytes bytes; wrk -t2 -c$connections -d${seconds}s; $rounds interleaved rounds, medians"
echo "(CPU us/request: server process time per request; 'vs nginx' for CPU is nginx's cost / ours)"
printf '%-30s %11s %9s %12s %9s\n' "request" "requests/s" "vs nginx" "CPU us/req" "vs nginx"
row() {  # name rps us
  printf '%-30s %11.0f %8.2fx %12.1f %8.2fx\n' "$1" "$2" "$(ratio "$2" "$m_nginx")" "$3" "$(ratio "$u_nginx" "$3")"
}
row "nginx GET /page.html" "$m_nginx" "$u_nginx"
row "tovaro-server GET /studio" "$m_route" "$u_route"
row "tovaro-server GET /page.html" "$m_site" "$u_site"
printf '%-30s %11.0f %9s %12.1f %9s\n' "tovaro-server GET /qr" "$qr" "-" "$qr_us" "-"
