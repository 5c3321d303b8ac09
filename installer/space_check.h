// Whether the disks can hold what a run is about to write, asked before the backup: a run that
// met a full disk half way would leave an archive and half a version behind, and every later
// try would meet a fuller one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/base/error.h"
#include "common/files/fs.h"
#include "common/install/layout.h"

namespace qd::installer {

// What a run writes, in bytes: the archives, in the documents folder; the new version (the
// tree and the storage carried into it), the legacy data copied, a runtime when none is there
// to reuse, and the programs, in the install root.
struct SpaceNeeds {
  std::uint64_t archives = 0;
  std::uint64_t install = 0;
};

// Estimated from what the archives and copies will read (every file's size: archives never
// grow beyond what they hold by more than their headers) and from what this installer
// carries. `migration` counts the legacy layout too.
SpaceNeeds spaceNeeds(std::string_view root, const PreviousApp& previous, bool migration);

using VolumeSpaceFn = std::function<Result<VolumeSpace>(std::string_view path)>;

// Fails when a volume lacks room for what goes there (both needs together when the documents
// folder and the install root share one): "se necesitan 812 MB libres en C:\ y hay 7 MB". A
// volume that cannot be asked does not stop the run: the writes will tell.
Status checkSpace(std::string_view root, std::string_view documents, const SpaceNeeds& needs,
                  const VolumeSpaceFn& space = volumeSpace);

}  // namespace qd::installer
