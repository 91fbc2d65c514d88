#!/usr/bin/env python3
"""A print server that misbehaves on cue: a proxy on a Unix socket in front of
a real one, passing every request and answer through, except that the answer
to one named IPP operation is spoiled once, as a control file says.

    ipp_proxy.py LISTEN UPSTREAM CONTROL

CONTROL holds "<operation> <fault>", read as each request comes; the first
request of that operation gets the fault and the file is removed.  Faults:
  half      the first half of the answer, then nothing more (held open)
  body      the head and the first half of the body, then nothing more (held open)
  cut       the first half of the answer, then the connection closed
  withhold  no answer at all (held open)
Operations by name: get-jobs, create-job, send-document, release-job.
"""
import os
import socket
import sys
import threading

OPERATIONS = {0x0A: "get-jobs", 0x05: "create-job", 0x06: "send-document", 0x0D: "release-job"}


def read_until(sock, buf, marker):
    while marker not in buf:
        data = sock.recv(65536)
        if not data:
            return None
        buf += data
    return buf


def read_message(sock, buf):
    """One HTTP message (head and body) from `sock`; (message, rest) or None."""
    buf = read_until(sock, buf, b"\r\n\r\n")
    if buf is None:
        return None
    end = buf.index(b"\r\n\r\n") + 4
    head = buf[:end]
    rest = buf[end:]
    fields = {}
    for line in head.split(b"\r\n")[1:]:
        if b":" in line:
            name, value = line.split(b":", 1)
            fields[name.strip().lower()] = value.strip().lower()
    body = b""
    if b"chunked" in fields.get(b"transfer-encoding", b""):
        while True:
            rest = read_until(sock, rest, b"\r\n")
            if rest is None:
                return None
            line_end = rest.index(b"\r\n")
            size = int(rest[:line_end].split(b";")[0], 16)
            need = line_end + 2 + size + 2
            while len(rest) < need:
                data = sock.recv(65536)
                if not data:
                    return None
                rest += data
            body += rest[:need]
            rest = rest[need:]
            if size == 0:
                break
    else:
        length = int(fields.get(b"content-length", b"0"))
        while len(rest) < length:
            data = sock.recv(65536)
            if not data:
                return None
            rest += data
        body, rest = rest[:length], rest[length:]
    return head + body, rest


def ipp_operation(message):
    """The operation of a request whose body begins right after its head."""
    start = message.index(b"\r\n\r\n") + 4
    body = message[start:]
    if body[:1] not in (b"\x01", b"\x02"):  # chunked: skip the first size line
        body = body[body.find(b"\r\n") + 2:]
    return OPERATIONS.get(int.from_bytes(body[2:4], "big")) if len(body) >= 4 else None


def fault_for(control, operation):
    try:
        with open(control) as f:
            words = f.read().split()
    except OSError:
        return None
    if len(words) == 2 and words[0] == operation:
        os.unlink(control)
        return words[1]
    return None


def hold(client):
    """Nothing more is sent; ends when the client goes."""
    try:
        while client.recv(65536):
            pass
    except OSError:
        pass


def serve(client, upstream_path, control):
    upstream = socket.socket(socket.AF_UNIX)
    upstream.connect(upstream_path)
    from_client, from_server = b"", b""
    try:
        while True:
            got = read_message(client, from_client)
            if got is None:
                return
            request, from_client = got
            upstream.sendall(request)
            while True:
                got = read_message(upstream, from_server)
                if got is None:
                    return
                answer, from_server = got
                if answer[9:10] != b"1":
                    break
                client.sendall(answer)  # "100 Continue": the answer follows
            fault = fault_for(control, ipp_operation(request))
            if fault == "withhold":
                return hold(client)
            if fault in ("half", "body", "cut"):
                body = answer.index(b"\r\n\r\n") + 4 if fault == "body" else 0
                client.sendall(answer[: body + (len(answer) - body) // 2])
                if fault != "cut":
                    return hold(client)
                return
            client.sendall(answer)
    except OSError:
        pass
    finally:
        upstream.close()
        client.close()


def main():
    listen, upstream, control = sys.argv[1:4]
    server = socket.socket(socket.AF_UNIX)
    server.bind(listen + ".new")
    server.listen(16)
    os.rename(listen + ".new", listen)  # there only once it takes connections
    while True:
        client, _ = server.accept()
        threading.Thread(target=serve, args=(client, upstream, control), daemon=True).start()


main()
