// Unpacking of the PHP runtime archive.
#pragma once

#include <string_view>

#include "common/error.h"

namespace qd {

// Unpacks the ZIP archive into `dest`, entry by entry in central-directory order, streaming
// each one into its file. An entry whose name would place it outside `dest` ends the run
// with "ruta insegura en ZIP"; entries written before it stay, as does a partly written file
// when reading an entry fails. Timestamps and attributes are not applied.
Status extractZip(std::string_view archive, std::string_view dest);

}  // namespace qd
