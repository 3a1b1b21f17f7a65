#!/usr/bin/env python3
# COUNT idle sockets, then a login of "admin" / "password123" on 127.0.0.1 through them:
# whether it got in and how long it took. usage: login_under_flood.py PORT COUNT
import socket, sys, time, struct
port=int(sys.argv[1]); n=int(sys.argv[2])
def t(s): b=s.encode(); return bytes([0x60+len(b)])+b
def frame(b): return struct.pack(">I",len(b))+b
hello=frame(bytes([0xa2])+t("hello")+t("svcVorlix.rdmVorlix")+t("version")+b"\x01")
login=frame(bytes([0xa3])+t("id")+b"\x01"+t("call")+t("DoLogin")+t("args")+bytes([0x82])+t("admin")+t("password123"))
flood=[]
for i in range(n):
    try: flood.append(socket.create_connection(("127.0.0.1",port),timeout=2))
    except Exception: pass
time.sleep(0.5)
t0=time.time()
try:
    s=socket.create_connection(("127.0.0.1",port),timeout=10); s.sendall(hello+login)
    data=b""
    while len(data)<4 or len(data)<4+struct.unpack(">I",data[:4])[0]+4:
        c=s.recv(4096)
        if not c: break
        data+=c
    ok = b"session" in data
except Exception as e: ok=False; data=str(e).encode()
held=0
for f in flood:
    f.setblocking(False)
    try:
        if f.recv(100)==b"": pass
    except BlockingIOError: held+=1
    except Exception: pass
print(f"flood={n} login_ok={ok} login_s={time.time()-t0:.2f} flood_sockets_still_held={held}")
