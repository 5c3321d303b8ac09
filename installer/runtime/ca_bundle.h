// The root certificates written as cacert.pem beside every php.exe (installer/ca/cacert.pem,
// compiled into the installer byte for byte).
#pragma once

#include <string_view>

namespace qd::installer {

std::string_view caBundle();

}  // namespace qd::installer
