// Framework utilities that the extensions call: copying a file or folder out (plain, or as one
// compressed archive) and signalling a daemon.
//
// Invariants:
// - A zipped copy is a gzip-compressed ustar archive "<name>.tar.gz" in the destination folder,
//   created exclusively ("<name>-1.tar.gz", "-2", ... when the name is taken), holding the source
//   under its own name; no link is followed (links and special files inside are left out) and a
//   failed archive is removed, so an archive on disk is whole. A plain copy is the file copier's
//   ("<destination>/<name>", never over an existing one).
// - signal_USR2 signals only a daemon of this device root: the process named in
//   "/var/run/<name>.pid" whose command name is `name` and whose DEVICE_ROOT is this root. Anything
//   else (a bad name, no or a foreign pid file, a process of another name or root) sends nothing and
//   writes a level 4 line. Names are 1-64 of [A-Za-z0-9._-]; the host's processes are never searched.
#pragma once

#include <foundation/url.h>

#include <optional>

class SDQUtils {
public:
    static std::optional<platform::URL> copyPath(const platform::URL &source,
                                                 const platform::URL &destinationDir, bool zipped);
};

// True when the signal was sent.
bool signal_USR2(const char *name);
