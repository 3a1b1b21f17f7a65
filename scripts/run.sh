#!/usr/bin/env bash
# The main job: build, start a local server on a demo archive, start the client.
# The demo archive and its administrator's password live in demo/ (made on first use).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build}"
DEMO="$ROOT/demo"
DB="$DEMO/archive.sqlite"
SERVER="$BUILD/server/doriplan-server"
CLIENT="$BUILD/doriplan"

bash "$ROOT/scripts/setup.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --parallel "$(nproc)"

mkdir -p "$DEMO"
chmod 700 "$DEMO"
if [ ! -f "$DB" ]; then
  echo "run: building the demo archive in $DB"
  "$SERVER" seed-demo --db "$DB"
  password="$(head -c 18 /dev/urandom | base64 | tr -d '/+=' | head -c 16)"
  umask 077
  printf '%s\n' "$password" > "$DEMO/admin-password.txt"
  chmod 600 "$DEMO/admin-password.txt"
  printf '%s\n' "$password" | "$SERVER" adduser --db "$DB" --login admin --fio "Администратор" --admin
  echo "run: administrator 'admin' created; password: $password"
  echo "run: (kept in $DEMO/admin-password.txt, readable by you only)"
fi

# A free loopback port: the first one in a random window that nobody answers on.
port=""
for _ in $(seq 1 50); do
  p=$(( 20000 + RANDOM % 40000 ))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then port=$p; break; fi
done
[ -n "$port" ] || { echo "run: no free port found" >&2; exit 1; }

"$SERVER" serve --db "$DB" --listen 127.0.0.1 --port "$port" --log "$DEMO/server.log" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true' EXIT

for _ in $(seq 1 50); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.1
done
echo "run: server listening on 127.0.0.1:$port (database $DB, log $DEMO/server.log)"

if [ -x "$CLIENT" ]; then
  # The client reads its server from the ini file beside the program.
  cat > "$BUILD/doriplan.ini" <<INI
[AppServer]
HostName=127.0.0.1
Port=$port
cbSkinVal=0
INI
  "$CLIENT" || true
else
  echo "run: the desktop client is not built yet in this version; the server runs until you press Ctrl+C."
  wait "$server_pid"
fi
