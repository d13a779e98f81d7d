# The baseline of bench_concordeld: the resume context's keyed-archive structure with N pending
# descriptions as a binary property list, written as the daemon writes it (temporary file, fsync,
# rename, fsync of the folder) and read back. It serves rounds one at a time, so the bench can
# alternate them with its own and both sides meet the disk in the same moments: each line "N" on
# standard input is one save and load with N descriptions (the structure built before the timer
# starts), answered by a line with its seconds.
import os
import plistlib
import sys
import time
import uuid


def archive(count, folder):
    def url(text):
        return {"$class": "url", "string": text}

    pending = [{"$class": "CNYActivityInfo", "label": "activity-%d" % i,
                "machServiceName": "com.corvane.concordel.bench.%d" % i} for i in range(count)]
    return {"$archive": "keyed", "$version": 1, "$root": {
        "$class": "CNDResumeContext", "URL": url(folder + "/resumeContext.dat"),
        "pendingActivityInfos": {"$class": "array", "$items": pending},
        "activityInfoDirectory": url("/System/Library/Concordel/Activities"),
        "progress": {"$class": "CNDProgress", "activityProgress": 0.25, "totalActivityCount": count,
                     "completedActivityCount": 1},
        "transactionID": {"$class": "uuid", "bytes": uuid.uuid4().bytes}}}


def save_and_load(root, path):
    temporary = path + ".tmp"
    with open(temporary, "wb") as out:
        plistlib.dump(root, out, fmt=plistlib.FMT_BINARY)
        out.flush()
        os.fsync(out.fileno())
    os.rename(temporary, path)
    folder = os.open(os.path.dirname(path), os.O_RDONLY)
    os.fsync(folder)
    os.close(folder)
    with open(path, "rb") as back:
        loaded = plistlib.load(back)
    return len(loaded["$root"]["pendingActivityInfos"]["$items"])


def main():
    folder = sys.argv[1]
    path = os.path.join(folder, "resumeContext.dat")
    for line in sys.stdin:
        count = int(line)
        root = archive(count, folder)
        start = time.perf_counter()
        if save_and_load(root, path) != count:
            sys.exit(1)
        print("%.9f" % (time.perf_counter() - start), flush=True)


main()
