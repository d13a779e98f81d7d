// Which gathered files can be previewed, and how: reports (".ips") and logs (".log") as plain text
// through a ".txt" copy in the temporary folder, archives (".zip") never, anything else as the
// preview framework decides. A last ".synced" extension is looked through. Extensions compare
// exactly, letter case included.
#pragma once

#include <foundation/url.h>

class PLRBugFormAttachmentPreview {
public:
    // The location without its last extension when that is "synced".
    static platform::URL previewTypeURL(const platform::URL &url);
    static bool canPreviewItem(const platform::URL &url);
    // Whether the file is shown through textFileForURL (its preview type is "ips" or "log").
    static bool previewsAsText(const platform::URL &url);
    // Copies the file to "<name without last extension>.txt" in the temporary folder (replacing
    // what was there) and answers the copy's location, also when the copy failed (logged).
    static platform::URL textFileForURL(const platform::URL &url);
    // Removes a copy made by textFileForURL (a preview that ended, an editor that closed).
    static void removeTextFile(const platform::URL &copy);
};
