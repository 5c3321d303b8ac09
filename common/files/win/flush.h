// Writing a file's data through to the disk, shared by the file primitives of common/files/win.
#pragma once

#include <string_view>

#include "common/base/error.h"

namespace qd {

// FlushFileBuffers of `handle` (the file at `path`), unless a benchmark turned it off.
Status flushHandle(void* handle, std::string_view path);

}  // namespace qd
