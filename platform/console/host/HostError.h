// The console host's one error: a command that cannot be done raises it with a message the
// user reads (the script runner prints it as "failed: ..."). Nothing raised ever reaches the
// snap-in: the console objects catch everything.
#pragma once

#include "platform/base/Exception.h"

namespace pw::host {

// For a front end that answers with a status: something named that does not exist (a row,
// a scope item, a view, a menu item or button), or anything else that cannot be done.
enum class THostErrorKind { Refused, NotFound };

class EHostError : public pw::Exception {
public:
    explicit EHostError(const std::string& message, THostErrorKind kind = THostErrorKind::Refused)
        : pw::Exception(message), FKind(kind) {}
    THostErrorKind Kind() const { return FKind; }

private:
    THostErrorKind FKind;
};

} // namespace pw::host
