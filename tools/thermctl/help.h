#pragma once

namespace thermctl {

// What thermctl --help prints.
const char* helpText();

}  // namespace thermctl
