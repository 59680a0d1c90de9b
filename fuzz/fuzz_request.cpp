// Fuzzes when the preview takes a request as arrived: the input is the
// bytes a client sent. Invariants: the verdict is one of the five; once it
// is final (not Partial or AwaitsContinue) for the first bytes, more bytes
// never change it, so the gate may act on it the moment it is reached.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "preview/request_arrival.h"

using vantorelle::preview::Arrival;
using vantorelle::preview::requestArrival;

namespace {

constexpr size_t kHead = 512, kBody = 256;

bool final(Arrival a) { return a != Arrival::Partial && a != Arrival::AwaitsContinue; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(bytes), size);
    const Arrival whole = requestArrival(all, kHead, kBody);
    switch (whole) {
        case Arrival::Partial:
        case Arrival::Whole:
        case Arrival::AwaitsContinue:
        case Arrival::HeadTooLarge:
        case Arrival::BodyTooLarge:
        case Arrival::LengthRequired: break;
        default: std::abort();
    }
    for (size_t cut = 0; cut < size; cut += 1 + cut / 8) {
        const Arrival first = requestArrival(all.substr(0, cut), kHead, kBody);
        if (final(first) && first != whole) {
            std::fprintf(stderr, "fuzz_request: verdict %d for %zu bytes, %d for all %zu\n", static_cast<int>(first),
                         cut, static_cast<int>(whole), size);
            std::abort();
        }
    }
    return 0;
}
