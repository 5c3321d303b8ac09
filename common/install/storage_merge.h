// How two storages meet when a run carries both (the version the user worked in and the one a
// removal kept beside data): every file of each arrives, and where both hold a file with other
// bytes, the copy the user wrote last stays under its name. Which storage the user worked in
// last comes from what happened (previousStorages); a file's date only confirms it: a copy
// bears the time it was made, so an older copy is never dated after a later change unless the
// clock was set back. Where the two disagree, or the dates are equal, nobody can tell, and
// both stay: the other copy beside it, under a name that says so.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "common/files/copy.h"

namespace qd {

// "factura (otra copia).xml", "factura (otra copia 2).xml"…: where the copy that could not be
// judged goes, beside the one that keeps the name.
std::string otherCopyName(std::string_view relative, int n);

// Carries `later` into `destination`, which holds the files of `first` already (or is
// `first`): every file of `later` that `first` lacks is copied, none replaces one there. A
// file that both hold with other bytes keeps `first`'s copy when it is the newer by date;
// otherwise `later`'s copy goes in beside it too (otherCopyName, once: a copy of the same bytes
// already there is enough). Files whose names begin with a dot are the trees', not the
// user's, and follow the plain rule. Gives one line for the install log per such file.
Result<std::vector<std::string>> carryLaterStorage(std::string_view first, std::string_view later,
                                                   std::string_view destination,
                                                   const CopyAdvance& advanced = {});

}  // namespace qd
