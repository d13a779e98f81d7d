# The baseline agent: per datagram on its socket, the same file work as the history push agent's
# defaults (the folder lock, read and parse the domain file, set the key, write a temporary file,
# fsync it, replace the file, fsync the folder), then a datagram to the watcher.
#   python3 python_agent.py AGENT_SOCKET WATCHER_SOCKET DOMAIN_FILE
import fcntl
import os
import plistlib
import socket
import sys

agent_path, watcher_path, domain_file = sys.argv[1:4]
folder = os.path.dirname(domain_file)
agent = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
agent.bind(agent_path)
watcher = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
print("ready", flush=True)
while True:
    if agent.recv(64) == b"quit":
        break
    lock = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            with open(domain_file, "rb") as f:
                values = plistlib.load(f)
        except FileNotFoundError:
            values = {}
        values["UnacknowledgedPushNotifications"] = True
        temporary = domain_file + ".tmp"
        with open(temporary, "wb") as f:
            plistlib.dump(values, f, fmt=plistlib.FMT_XML)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, domain_file)
        os.fsync(lock)
    finally:
        os.close(lock)
    watcher.sendto(b"pushed", watcher_path)
