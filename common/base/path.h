// Lexical Windows path handling: nothing here touches the disk.
// Separators are written as single backslashes; forward slashes are accepted when reading.
#pragma once

#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

#include "common/base/error.h"

namespace qd {

bool isSeparator(char c);

// A drive letter, a colon and a separator ("C:\x", "c:/x"), or two leading separators
// (UNC "\\server\share" and device paths "\\?\C:\x").
bool isAbsolute(std::string_view path);

// Single backslashes, no "." elements, ".." resolved lexically (never above a root),
// no trailing separator except on a root such as "C:\". An empty path stays empty.
std::string cleanPath(std::string_view path);

// Joins the non-empty elements with backslashes and cleans the result.
std::string joinPath(std::initializer_list<std::string_view> elements);
template <class... Elements>
std::string joinPath(std::string_view first, const Elements&... rest) {
  return joinPath({first, std::string_view(rest)...});
}

// False for a path element that Windows would not keep as written: one holding a NUL or a
// colon (an alternate data stream, or a drive), a device name (CON, PRN, AUX, NUL, COM0 to
// COM9, LPT0 to LPT9, and COM or LPT with a superscript 1, 2 or 3), also followed by blanks
// or an extension ("nul.txt"), or a name ending in a dot or a space, which Windows drops.
// "." and ".." are plain: they are resolved, not stored. Letter case is ignored.
bool isPlainElement(std::string_view element);

// True when every element of `path`, split at either separator, is plain.
bool hasOnlyPlainElements(std::string_view path);

// The directory that holds `path` (cleaned); "." for a bare relative name.
std::string parentDir(std::string_view path);

// `target` written relative to `base`, comparing elements without regard to letter case.
// Fails when no such path exists: different volumes, one rooted and one not, or a base
// that climbs above where it started.
Result<std::string> relativePath(std::string_view base, std::string_view target);

// The extended-length form of `path` ("\\?\C:\x", "\\?\UNC\server\share\x"), through which
// Windows takes paths of any length, beyond 260 characters. Windows neither cleans such a path
// nor resolves it, so this does: a relative path is joined with `base` (an absolute directory,
// used for nothing else), forward slashes become backslashes, "." and ".." are resolved. A path
// already in that form, or a device path ("\\.\"), is returned as it is; so is an empty one.
std::string extendedLengthPath(std::string_view path, std::string_view base);

// `path` with `suffix` (".new", ".part") appended, for a file written beside its final name.
// When the name would then pass the 255 characters that one name may hold, a short name
// derived from the final one takes its place: the same for every run, so a leftover is reused.
std::string temporarySibling(std::string_view path, std::string_view suffix);

// The names of one folder's entries, each in Windows' letter case folding (lowerCase).
using FoldedNames = std::set<std::string>;

// The ".new" sibling of `path`, unless a name of `taken` (the names that the copy or tree
// being written puts in that folder) is that name, letter case ignored as Windows compares
// names: then ".new-1", ".new-2"... A temporary file must never be another file's final name:
// writing X would truncate the user's X.new already there, or leave its own temporary file
// where X.new is about to be judged present.
std::string temporaryAvoiding(std::string_view path, const FoldedNames& taken);

}  // namespace qd
