#pragma once

namespace mirel {

// One round of a spin-wait: tells the processor the loop is waiting, so it
// spends less power and leaves more of the core to a sibling thread.
inline void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace mirel
