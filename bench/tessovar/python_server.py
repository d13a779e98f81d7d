"""The baseline of bench_tessovar: a Python 3 server that speaks the relay's frames on a Unix socket
and answers "GetValueFromRegistry" from the same registry file, one connection after another.

usage: python_server.py SOCKET REGISTRY
Prints "ready" once it listens; ends when its standard input closes.
"""
import os
import plistlib
import socket
import struct
import sys
import threading


def read_exactly(conn, size):
    data = b""
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_frame(conn):
    header = read_exactly(conn, 4)
    if header is None:
        return None
    (length,) = struct.unpack(">I", header)
    if length > 1024 * 1024:
        return None
    body = read_exactly(conn, length)
    return None if body is None else plistlib.loads(body)


def send_frame(conn, value):
    body = plistlib.dumps(value, fmt=plistlib.FMT_BINARY)
    conn.sendall(struct.pack(">I", len(body)) + body)


KEYS = {
    "HardwareModel": "HWModelString", "DeviceName": "name", "DeviceClass": "class",
    "BluetoothAddress": "bluetoothMACAddress", "RegionInfo": "regionInfo", "UniqueDeviceID": "UDID",
    "ModelNumber": "modelNumber", "BuildVersion": "systemBuildVersion", "ProductType": "productType",
    "SerialNumber": "serialNumber", "WiFiAddress": "WIFIMACAddress", "ProductVersion": "systemVersion",
    "DeviceColor": "color", "DeviceEnclosureColor": "enclosureColor", "TotalDataCapacity": "totalStorage",
}


def answer(registry_path, command):
    with open(registry_path, "rb") as f:
        registry = plistlib.load(f)
    records = registry.get("devices", registry) if isinstance(registry, dict) else registry
    udid, key = command.get("GetValuePellitUDIDKey"), command.get("GetValueKeyKey")
    for record in records:
        properties = record.get("properties", {})
        if properties.get("UDID") == udid:
            value = properties.get(KEYS.get(key, ""))
            if value is None:
                return {"Error": "UnsupportedCuffetKey"}
            return {"RetrievedValueDictionary": {key: value}}
    return {"Error": "NoMatchingCuffet"}


def main():
    path, registry_path = sys.argv[1], sys.argv[2]
    if os.path.exists(path):
        os.unlink(path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(64)
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    print("ready", flush=True)
    while True:
        conn, _ = server.accept()
        with conn:
            request = read_frame(conn)
            command = read_frame(conn) if isinstance(request, dict) else None
            if isinstance(command, dict) and command.get("Command") == "GetValueFromRegistry":
                send_frame(conn, answer(registry_path, command))
            else:
                send_frame(conn, {"Error": "UnsupportedCommand"})


main()
