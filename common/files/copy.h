// Copies of single files and whole trees, each file written through a ".new" file beside its
// destination, flushed to the disk and moved into place in one step, so that neither a reader
// nor a run after a stop ever finds half a file or none. That file is always created new: when
// something holds its name already (the user's own "X.new"), "X.new-1", "X.new-2"... are tried,
// and what was there stays untouched.
#pragma once

#include <functional>
#include <string_view>

#include "common/base/error.h"

namespace qd {

// Called as a copy advances: after each piece of a file (false) and each whole file, copied
// or kept (true), so that one large file still shows movement.
using CopyAdvance = std::function<void(bool fileDone)>;

// Copies `source` to `destination` byte for byte, as a new normal file. Without `overwrite`,
// a destination that exists (whatever it is) is left alone and the source is not even opened.
Status copyFile(std::string_view source, std::string_view destination, bool overwrite,
                const CopyAdvance& advanced = {});

// Copies the tree at `source` into `destination`, merging into what is already there: with
// `overwrite` every source file replaces its counterpart, without it existing files are kept.
// Nothing is ever deleted. A source that cannot be queried copies nothing and is not an error;
// a folder is created only once its source has been listed.
Status copyTree(std::string_view source, std::string_view destination, bool overwrite,
                const CopyAdvance& advanced = {});

}  // namespace qd
