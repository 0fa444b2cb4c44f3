// The finished pre-download a game root holds: its packages and records lie in that root, so what the main
// button and the pre-download card offer of it is read from there. The settings name only the version a
// pre-download brought and the root it finished into; a root that does not hold the records offers nothing,
// whatever the settings say, and another root's pre-download is never offered for it. Any thread.
#pragma once

#include "base/text.h"

namespace resources {

// Whether root holds a finished pre-download: the list of its packages ("prodownloadinfo.txt") and the next
// version's manifest ("preversion.txt"), each a regular file that holds something (never through a link).
bool HoldsFinishedPreDownload(const CString& root);

// The version of the finished pre-download root holds: the one recorded when a pre-download finished into
// root (or into no recorded root, as an earlier launcher recorded it), while root still holds its records.
// Empty otherwise.
CString PreDownloadedVersionIn(const CString& root);

// The version of the finished pre-download recorded for root (by name, not for every root) that root no
// longer holds the records of: its package list or next version's manifest was removed or emptied. Nothing
// installs it, and the update downloads that version. Empty otherwise.
CString LostPreDownloadIn(const CString& root);

// A pre-download of version has finished into root: its packages wait there to be installed.
void RecordFinishedPreDownload(const CString& root, const CString& version);

// The finished pre-download recorded is given up (its package install found it unusable): nothing offers it
// any more, and the update brings its version.
void ForgetFinishedPreDownload();

// Whether the pre-download recorded as version's is the one of root: recorded for root, or for no root.
bool PreDownloadRecordedFor(const CString& root, const CString& version);

}  // namespace resources
