#pragma once

#include <QString>

// Where a destination the lobby server named really leads. Cleaning "." and ".." away as text
// is not enough: a linked subfolder, a linked file or "link/.." takes the kernel elsewhere than
// the text says. Each platform resolves the path as its file system does.

// `path` is `folder`, a separator and a rest. Returns the path the rest leads to when every
// link in it is followed and every ".." is taken where the file system has it, with no link
// left in it, or a null string when that leaves `folder` (a link that climbs out or points
// outside, absolute links included). A file that does not exist yet resolves through its
// folder; a rest whose folders do not exist is returned as written, for the steps after to
// refuse.
QString ResolveInsideFolder(const QString& path, const QString& folder);
