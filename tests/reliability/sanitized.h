// VANT_SANITIZED is defined in a build under AddressSanitizer or
// ThreadSanitizer, whose memory and speed the measurements below do not hold for.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VANT_SANITIZED 1
#endif
#endif
