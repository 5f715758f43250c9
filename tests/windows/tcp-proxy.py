# tcp-proxy.py --listen PORT --target PORT --stats FILE: a loopback TCP proxy that counts what crosses it.
# Every connection to 127.0.0.1:PORT is joined to 127.0.0.1:TARGET. A request is a run of bytes from the client
# that follows the connection's start or an answer of the server (request and answer take turns in the client
# library's protocol). FILE holds "requests N", "bytes_to_server N" and "bytes_from_server N", rewritten as they
# change; truncating it starts the counts anew. Runs until killed.
import argparse
import os
import selectors
import socket
import threading

parser = argparse.ArgumentParser()
parser.add_argument('--listen', type=int, required=True)
parser.add_argument('--target', type=int, required=True)
parser.add_argument('--stats', required=True)
args = parser.parse_args()

lock = threading.Lock()
counts = {'requests': 0, 'bytes_to_server': 0, 'bytes_from_server': 0}
stats_size = [0]


def add(**delta):
    with lock:
        # A file emptied by the reader starts the counts anew.
        try:
            if os.path.getsize(args.stats) < stats_size[0]:
                for k in counts:
                    counts[k] = 0
        except OSError:
            pass
        for k, v in delta.items():
            counts[k] += v
        text = ''.join('%s %d\n' % (k, v) for k, v in counts.items())
        with open(args.stats, 'w') as f:
            f.write(text)
        stats_size[0] = len(text)


def serve(client):
    try:
        server = socket.create_connection(('127.0.0.1', args.target))
    except OSError:
        client.close()
        return
    for s in (client, server):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    selector = selectors.DefaultSelector()
    selector.register(client, selectors.EVENT_READ, server)
    selector.register(server, selectors.EVENT_READ, client)
    last_from_client = False
    try:
        while True:
            for key, _ in selector.select():
                source, destination = key.fileobj, key.data
                data = source.recv(65536)
                if not data:
                    return
                destination.sendall(data)
                if source is client:
                    add(requests=0 if last_from_client else 1, bytes_to_server=len(data))
                    last_from_client = True
                else:
                    add(bytes_from_server=len(data))
                    last_from_client = False
    except OSError:
        return
    finally:
        selector.close()
        client.close()
        server.close()


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(('127.0.0.1', args.listen))
listener.listen(64)
add()
while True:
    connection, _ = listener.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
