#!/usr/bin/env python3
# L logins of "alice" at once (they queue for the password hash), then F idle sockets from the
# same address at once: how many logins were answered without "Сервер перегружен".
# usage: login_queue.py PORT L F
import socket, sys, time, struct, threading
port=int(sys.argv[1]); nl=int(sys.argv[2]); nf=int(sys.argv[3])
def t(s): b=s.encode(); return bytes([0x60+len(b)])+b
def frame(b): return struct.pack(">I",len(b))+b
hello=frame(bytes([0xa2])+t("hello")+t("svcVorlix.rdmVorlix")+t("version")+b"\x01")
login=frame(bytes([0xa3])+t("id")+b"\x01"+t("call")+t("DoLogin")+t("args")+bytes([0x82])+t("alice")+t("alice-password"))
socks=[socket.create_connection(("127.0.0.1",port),timeout=10) for i in range(nl)]
for s in socks: s.sendall(hello+login)
flood=[]
for i in range(nf):
    try: flood.append(socket.create_connection(("127.0.0.1",port),timeout=2))
    except Exception: pass
ok=0; refused=0
for s in socks:
    data=b""; s.settimeout(10)
    try:
        while True:
            c=s.recv(65536)
            if not c: break
            data+=c
            if b"session" in data:
                s.settimeout(0.2)
    except (socket.timeout, ConnectionResetError): pass
    if "перегружен".encode() in data: refused+=1
    elif b"session" in data: ok+=1
print(f"logins={nl} answered_and_kept={ok} overloaded={refused} flood={nf}")
