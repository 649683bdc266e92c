// File-system events: the service that tells a program which of the files it follows changed.
// On Linux it is inotify on the folders that hold the files, read by a thread of the stream's
// own and delivered on the main run loop.
//
// Contracts (thread; ownership; failure):
//   FSEventStreamCreate(callback, info, paths, latency, &reason)
//       main thread; the caller owns the stream (FSEventStreamRelease); null, with `reason`,
//       when not one of the paths' folders can be watched. `info` is not retained.
//   FSEventStreamStart      main thread; true when the stream now reports; starting a started
//                           stream does nothing
//   FSEventStreamStop       main thread; no callback runs after it returns, not even for a
//                           change noticed before
//   FSEventStreamRelease    main thread; stops the stream first; null does nothing
//   The callback runs on the main run loop with the followed paths that changed, each once, in
//   the order they were given. A path changed when its file was written and closed, replaced
//   (renamed onto, the way editors save), created or removed; so did every path in a folder that
//   was itself removed or renamed (that folder is watched no longer). The changes of a burst
//   arrive together, `latency` seconds after the first of them: one save that an editor makes
//   in several steps is one call. Other files in the same folders are never reported. A path
//   that is a symbolic link is followed at both the link and the file it names, since editors
//   write through links.
#pragma once

#include <string>
#include <vector>

struct FSEventStream;
using FSEventStreamRef = FSEventStream*;
using FSEventStreamCallback = void (*)(FSEventStreamRef stream, void* info,
                                       const std::vector<std::string>& changedPaths);

FSEventStreamRef FSEventStreamCreate(FSEventStreamCallback callback, void* info,
                                     const std::vector<std::string>& paths, double latency,
                                     std::string* reason = nullptr);
bool FSEventStreamStart(FSEventStreamRef stream);
void FSEventStreamStop(FSEventStreamRef stream);
void FSEventStreamRelease(FSEventStreamRef stream);
