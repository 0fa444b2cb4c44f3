# Sourced by the benchmarks that serve files over loopback with nginx.
# start_nginx WORK DOCROOT PROBE_PATH: runs nginx in the foreground of a background job, with its config,
# logs and temporary folders under WORK, serving DOCROOT on a free loopback port; sets nginx_port and
# nginx_pid, and returns once PROBE_PATH answers. stop_nginx ends it (safe to call when none runs).
nginx_pid=""
nginx_port=""

start_nginx() {
  local work=$1 docroot=$2 probe=$3
  mkdir -p "$work/logs"
  nginx_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  cat >"$work/nginx.conf" <<CONF
worker_processes 4;
pid $work/nginx.pid;
error_log $work/logs/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/tmp_body;
  proxy_temp_path $work/tmp_proxy;
  fastcgi_temp_path $work/tmp_fastcgi;
  uwsgi_temp_path $work/tmp_uwsgi;
  scgi_temp_path $work/tmp_scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $docroot;
  }
}
CONF
  nginx -p "$work" -c "$work/nginx.conf" -g 'daemon off;' &
  nginx_pid=$!
  for _ in $(seq 50); do
    curl -sf -o /dev/null -r 0-0 "http://127.0.0.1:$nginx_port/$probe" && return 0
    sleep 0.1
  done
  echo "nginx did not start; see $work/logs/error.log" >&2
  return 1
}

stop_nginx() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
  fi
}
