# The group-10 selection of the crash copier, for comparison: regular files of one folder, their
# effective extension, the first line's "bug_type", size and age, the in-flight attributes, then the
# youngest first. Prints the seconds it took and the number selected.
import json, os, struct, sys, time

ALLOWED = {"109", "115", "156", "165", "176", "184", "185", "188", "193", "198"}

def extension(name):
    stem, dot, ext = name.rpartition(".")
    if not dot or not stem:
        return ""
    if ext == "synced":
        return extension(stem)
    return ext

def gather(folder):
    now = time.time()
    cutoff = now - 978307200.0 - 86400
    selected, pending = [], {}
    with os.scandir(folder) as entries:
        for entry in entries:
            if not entry.is_file(follow_symlinks=False):
                continue
            ext = extension(entry.name)
            if ext not in ("ips", "metriclog", "anon"):
                continue
            fd = os.open(entry.path, os.O_RDONLY | os.O_NOFOLLOW)
            try:
                st = os.fstat(fd)
                if ext == "ips":
                    line = os.read(fd, 1024).split(b"\n", 1)[0]
                    try:
                        kind = json.loads(line).get("bug_type")
                    except Exception:
                        continue
                    if kind not in ALLOWED:
                        continue
                age = now - st.st_mtime
                limit = 20971520 if entry.name.endswith(".pll.anon") else 1048576
                if not (0 < st.st_size <= limit and age < 2592000):
                    continue
                try:
                    stamp = struct.unpack("=d", os.getxattr(fd, "user.srx-timestamp"))[0]
                except OSError:
                    stamp = None
                if stamp is not None and stamp > cutoff:
                    try:
                        pending[os.getxattr(fd, "user.srx-tracker")[:127].decode()] = entry.path
                    except OSError:
                        pass
                    continue
                selected.append({"path": entry.path, "retirementStrategy": 2, "sortby": age})
                if len(selected) >= 100:
                    break
            finally:
                os.close(fd)
    selected.sort(key=lambda e: e["sortby"])
    return selected

start = time.perf_counter()
chosen = gather(sys.argv[1])
print(time.perf_counter() - start, len(chosen))
