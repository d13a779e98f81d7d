// Stands in for the sources of a static library that has none yet (see ProjectTargets.cmake).
