// Unpacking of the PHP runtime archive.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/error.h"

namespace qd {

// Unpacks the ZIP archive into `dest`, entry by entry in central-directory order, streaming
// each one into its file. An entry whose name would place it outside `dest` ends the run
// with "ruta insegura en ZIP"; entries written before it stay, as does a partly written file
// when reading an entry fails. Timestamps and attributes are not applied.
// The entries are read and inflated on a thread of their own, a few pieces ahead of the
// writing; files are created and written only on the caller's thread.
Status extractZip(std::string_view archive, std::string_view dest);

// The pieces read ahead, at most: 16 waiting, one being read, one being written, 256 KiB each
// (the ZIP reader's own input buffer comes on top).
inline constexpr std::size_t kExtractPieceSize = 256 * 1024;
inline constexpr std::size_t kExtractQueuedPieces = 16;
inline constexpr std::size_t kExtractMemoryBound = (kExtractQueuedPieces + 2) * kExtractPieceSize;

}  // namespace qd
