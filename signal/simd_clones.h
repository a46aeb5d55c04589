#pragma once
// KOE_SIMD_CLONES before a function definition builds it twice, for the x86-64 baseline and
// for AVX2 (x86-64-v3), and picks the one the processor runs at load time. For hot loops
// that vectorise. Results do not depend on the choice (no contraction into fused
// multiply-adds is asked for). Sanitized builds keep the baseline code only: the load-time
// choice runs before a sanitizer's run time is ready.
//
// Use it on a static function and call that from the exported one: clang names the
// dispatching symbol of a cloned function differently from the plain function, so callers
// in other files would not link against it.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KOE_NO_SIMD_CLONES
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KOE_NO_SIMD_CLONES
#endif
#endif

#if defined(__x86_64__) && defined(__linux__) && !defined(KOE_NO_SIMD_CLONES)
#define KOE_SIMD_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define KOE_SIMD_CLONES
#endif
