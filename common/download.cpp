/*
 * Builds the user agent and the HTTP status message used for downloads.
 */
#include "common/download.h"

#include "common/text.h"
#include "common/version.h"

namespace qd {

std::string downloadUserAgent() { return "QuilveraDo-Setup/" + std::string(kVersion); }

std::string httpStatusText(int status) { return format("descarga HTTP %d", status); }

}  // namespace qd
