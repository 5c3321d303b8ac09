// Unpacking of the PHP runtime archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/base/error.h"
#include "common/zip/zip_reader.h"

namespace qd {

// The most a PHP runtime archive may unpack to: far above what the official build needs,
// and still short of filling a disk with a hostile archive's output.
inline constexpr std::uint64_t kMaxRuntimeUnpackedSize = std::uint64_t{1} << 30;

// Unpacks the ZIP archive into `dest`, entry by entry in central-directory order, streaming
// each one into its file. An entry whose name would place it outside `dest`, or that Windows
// would not store as written (see isPlainElement), ends the run with "ruta insegura en ZIP";
// entries written before it stay, as does a partly written file when reading an entry fails.
// Timestamps and attributes are not applied. `checks` are made before any entry is written:
// the digest (when given) on the very bytes then unpacked, and the total unpacked size.
// The entries are read and inflated on threads of their own (each taking the next file entry
// in turn), a few pieces ahead of the writing; files are created and written only on the
// caller's thread.
inline const ZipChecks kRuntimeArchiveChecks{.sha256 = "",
                                             .maxUnpackedSize = kMaxRuntimeUnpackedSize};
Status extractZip(std::string_view archive, std::string_view dest,
                  const ZipChecks& checks = kRuntimeArchiveChecks);

// The pieces read ahead, at most: for each reader 16 waiting and one being read, and one being
// written, 256 KiB each (each reader's ZIP input buffer and zlib window come on top).
inline constexpr std::size_t kExtractReaders = 2;
inline constexpr std::size_t kExtractPieceSize = 256 * 1024;
inline constexpr std::size_t kExtractQueuedPieces = 16;
inline constexpr std::size_t kExtractMemoryBound =
    (kExtractReaders * (kExtractQueuedPieces + 1) + 1) * kExtractPieceSize;

}  // namespace qd
