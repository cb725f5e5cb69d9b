// What the console runtime exports. The runtime is one shared library per process, so
// every module of a console process sees the same tables; only functions marked
// PW_RT_API (all in pw::rt) leave it, a version script keeps everything else local.
// Runtime functions never throw: they answer with a code.
#pragma once

#define PW_RT_API [[gnu::visibility("default")]]
