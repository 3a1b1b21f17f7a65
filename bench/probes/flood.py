#!/usr/bin/env python3
# A flood of idle sockets (no hello) against a server on 127.0.0.1; says how many the
# server closed and whether it is alive. usage: flood.py PORT COUNT [SERVER_PID]
import socket, sys, time, os
port=int(sys.argv[1]); n=int(sys.argv[2]); pid=int(sys.argv[3]) if len(sys.argv)>3 else 0
socks=[]; refused=0
for i in range(n):
    try:
        s=socket.create_connection(("127.0.0.1",port),timeout=2); socks.append(s)
    except Exception as e:
        refused+=1
time.sleep(1.5)
alive = pid==0 or os.path.exists(f"/proc/{pid}") and open(f"/proc/{pid}/stat").read().split()[2]!='Z'
closed=0
for s in socks:
    s.setblocking(False)
    try:
        d=s.recv(100)
        if d is not None: closed+=1
    except BlockingIOError: pass
    except Exception: closed+=1
fds=len(os.listdir(f"/proc/{pid}/fd")) if alive and pid else -1
print(f"opened={len(socks)} connect_failed={refused} closed_by_server={closed} server_alive={alive} server_fds={fds}")
