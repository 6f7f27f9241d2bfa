"""A scripted FTP peer for replies a real server rarely gives. It logs anyone in, and on RETR
connects back to the client's active-mode address, then: "stall" sends a little and then
nothing while keeping both connections open; "busy" answers the greeting with 421 and hangs
up; "silent" accepts and never says a word. Prints its port on the first line."""
import socket
import sys
import threading
import time

mode = sys.argv[1]
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(4)
print(listener.getsockname()[1], flush=True)


def serve(control):
    reader = control.makefile("rb")

    def reply(text):
        control.sendall((text + "\r\n").encode())

    if mode == "silent":
        time.sleep(3600)
        return
    if mode == "busy":
        reply("421 Too many users, try again later")
        control.close()
        return
    reply("220 scripted")
    data_address = None
    held = []
    for raw in reader:
        line = raw.decode(errors="replace").strip()
        verb, _, arg = line.partition(" ")
        verb = verb.upper()
        if verb == "USER":
            reply("331 any password")
        elif verb == "PASS":
            reply("230 in")
        elif verb == "PWD":
            reply('257 "/"')
        elif verb == "CWD":
            reply("250 ok")
        elif verb == "TYPE":
            reply("200 ok")
        elif verb == "EPRT":
            parts = arg.split(arg[0])
            data_address = (parts[2], int(parts[3]))
            reply("200 ok")
        elif verb == "PORT":
            n = arg.split(",")
            data_address = (".".join(n[:4]), int(n[4]) * 256 + int(n[5]))
            reply("200 ok")
        elif verb in ("SIZE", "MDTM"):
            reply("502 not told")
        elif verb == "RETR":
            data = socket.create_connection(data_address)
            held.append(data)
            reply("150 opening (1000000 bytes)")
            data.sendall(b"x" * 1000)
            time.sleep(3600)
        elif verb == "QUIT":
            reply("221 bye")
            break
        else:
            reply("502 not here")
    control.close()


while True:
    connection, _ = listener.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
