#!/usr/bin/env python3
# N logins of user "alice" held idle on 127.0.0.1, then a login of "bob": whether bob got in,
# and how many of alice's sockets are still open. usage: user_share.py PORT N
import socket, sys, time, struct
port=int(sys.argv[1]); n=int(sys.argv[2])
def t(s): b=s.encode(); return bytes([0x60+len(b)])+b
def frame(b): return struct.pack(">I",len(b))+b
hello=frame(bytes([0xa2])+t("hello")+t("svcVorlix.rdmVorlix")+t("version")+b"\x01")
def login(name, pw):
    return frame(bytes([0xa3])+t("id")+b"\x01"+t("call")+t("DoLogin")+t("args")+bytes([0x82])+t(name)+t(pw))
def frames(s, want=2, extra=1):
    # `want` frames (10 s), then up to `extra` more that come within 50 ms
    s.settimeout(10); data=b""; out=[]
    while len(out)<want+extra:
        while len(data)>=4 and len(data)>=4+struct.unpack(">I",data[:4])[0]:
            l=struct.unpack(">I",data[:4])[0]; out.append(data[4:4+l]); data=data[4+l:]
        if len(out)>=want+extra: break
        if len(out)>=want: s.settimeout(0.05)
        try: c=s.recv(65536)
        except socket.timeout: break
        if not c: break
        data+=c
    return out
def attempt(name, pw):
    s=socket.create_connection(("127.0.0.1",port),timeout=10); s.sendall(hello+login(name,pw))
    fr=frames(s)
    ok=len(fr)>=2 and b"session" in fr[1] and not any("перегружен".encode() in f for f in fr)
    return s, ok
held=[]; admitted=0
for i in range(n):
    try:
        s, ok = attempt("alice","alice-password"); held.append(s); admitted+=ok
    except Exception: pass
time.sleep(0.5)
t0=time.time()
s, ok = attempt("bob","bob-password")
bob_s=time.time()-t0
still=0
for f in held:
    f.setblocking(False)
    try:
        while True:
            if f.recv(100000)==b"": break
    except BlockingIOError: still+=1
    except Exception: pass
print(f"alice_logins={n} alice_admitted={admitted} alice_sockets_open={still} bob_login_ok={ok} bob_s={bob_s:.2f}")
