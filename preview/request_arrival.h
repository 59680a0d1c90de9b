// Whether the bytes received on a connection hold a whole HTTP/1.1 request
// yet, so that a worker may take it without ever waiting on the client.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantorelle::preview {

enum class Arrival {
    Partial,         // more is to come
    Whole,           // the request is all here, or what is here is malformed and the parser will answer it
    AwaitsContinue,  // the headers are here and the client waits for "100 Continue" before its body
    HeadTooLarge,    // the request line and headers pass `maxHead` bytes: 431
    BodyTooLarge,    // the body passes `maxBody` bytes: 413
    LengthRequired,  // a method the parser reads a body for, with no length: 411
};

// `received` starts at a request's first byte. Bodies are framed by
// Content-Length or chunked transfer coding. The parser reads the body of a
// POST, PUT, PATCH or DELETE without either until the connection closes,
// so those need a length here.
Arrival requestArrival(std::string_view received, size_t maxHead, size_t maxBody);

}  // namespace vantorelle::preview
