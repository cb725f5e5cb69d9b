// Closes a file descriptor when it goes out of scope; -1 holds nothing.
#pragma once

#include <unistd.h>

namespace pw {

struct TFdGuard {
    int Fd = -1;
    ~TFdGuard() {
        if (Fd >= 0)
            ::close(Fd);
    }
};

} // namespace pw
