// The console host's one error: a command that cannot be done raises it with a message the
// user reads (the script runner prints it as "failed: ..."). Nothing raised ever reaches the
// snap-in: the console objects catch everything.
#pragma once

#include "platform/base/Exception.h"

namespace pw::host {

class EHostError : public pw::Exception {
public:
    using pw::Exception::Exception;
};

} // namespace pw::host
