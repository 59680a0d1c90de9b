/*
 * Tells from the bytes received so far whether a request is complete, still on its way or to be
 * refused. Once the empty line after the headers is there, framingOf picks out what delimits the
 * body, which is then measured by its chunks or its length. Nothing is kept between calls: each
 * one starts again at the buffer's first byte.
 */
#include "preview/request_arrival.h"

#include <charconv>
#include <optional>
#include <string>

#include "renderer/base/text.h"

namespace vantorelle::preview {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

struct Framing {
    std::string_view method;
    std::optional<std::string_view> contentLength;  // the first one: the parser takes that too
    bool chunked = false;
    bool expectsContinue = false;
};

// `head` ends with the CRLF of its last line, and that stops the loop. A line without a colon is
// skipped.
Framing framingOf(std::string_view head) {
    Framing f;
    size_t lineEnd = head.find(kLineEnd);
    f.method = head.substr(0, std::min(head.find(' '), lineEnd));
    while (lineEnd != std::string_view::npos && lineEnd + 2 < head.size()) {
        const size_t start = lineEnd + 2;
        lineEnd = head.find(kLineEnd, start);
        const std::string_view line = head.substr(start, lineEnd - start);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = toLower(trim(line.substr(0, colon)));
        const std::string_view value = trim(line.substr(colon + 1));
        if (name == "content-length" && !f.contentLength) f.contentLength = value;
        if (name == "transfer-encoding") f.chunked = toLower(value) == "chunked";
        if (name == "expect") f.expectsContinue = toLower(value) == "100-continue";
    }
    return f;
}

// A chunked body from `body` on: its chunks, the last (empty) one and the
// trailer lines up to the empty line.
Arrival chunkedArrival(std::string_view body, size_t maxBody) {
    // For "4\r\nWiki\r\n0\r\n\r\n" the size line ends at 1, so the data starts at 3 and the next
    // chunk at 3 + 4 + 2 = 9. Its size 0 ends the first loop with pos at 12, where the empty line
    // makes the body Whole.
    size_t pos = 0, total = 0;
    for (;;) {
        const size_t lineEnd = body.find(kLineEnd, pos);
        if (lineEnd == std::string_view::npos) return Arrival::Partial;
        const std::string_view line = body.substr(pos, lineEnd - pos);
        const std::string_view sizeText = trim(line.substr(0, line.find(';')));  // without extensions
        uint64_t size = 0;
        const auto [end, error] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size, 16);
        if (error != std::errc() || end != sizeText.data() + sizeText.size() || sizeText.empty())
            return Arrival::Whole;  // malformed: the parser answers it
        pos = lineEnd + 2;
        if (size == 0) break;
        // total never passes maxBody, so this subtraction cannot wrap, as total + size could with
        // a huge size.
        if (size > maxBody - total) return Arrival::BodyTooLarge;
        total += size;
        if (body.size() < pos + size + 2) return Arrival::Partial;
        pos += size + 2;
    }
    for (;;) {  // trailers
        const size_t lineEnd = body.find(kLineEnd, pos);
        if (lineEnd == std::string_view::npos) return Arrival::Partial;
        if (lineEnd == pos) return Arrival::Whole;
        pos = lineEnd + 2;
    }
}

}  // namespace

Arrival requestArrival(std::string_view received, size_t maxHead, size_t maxBody) {
    const size_t headEnd = received.find("\r\n\r\n");
    // Without this limit a head that never ends would stay Partial however much arrived.
    if (headEnd == std::string_view::npos) return received.size() > maxHead ? Arrival::HeadTooLarge : Arrival::Partial;
    if (headEnd + 4 > maxHead) return Arrival::HeadTooLarge;
    const Framing f = framingOf(received.substr(0, headEnd + 2));
    const std::string_view body = received.substr(headEnd + 4);
    Arrival arrival = Arrival::Whole;
    if (f.chunked) {
        arrival = chunkedArrival(body, maxBody);
    } else if (f.contentLength) {
        uint64_t length = 0;
        const std::string_view text = *f.contentLength;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
        // from_chars stops at the first character that is no digit: "12x" leaves `end` short of
        // the text's end and counts as malformed.
        if (error != std::errc() || end != text.data() + text.size() || text.empty()) return Arrival::Whole;
        if (length > maxBody) return Arrival::BodyTooLarge;
        // Bytes beyond the length do not matter here; they may belong to the next request.
        if (body.size() < length) arrival = Arrival::Partial;
    } else if (f.method == "POST" || f.method == "PUT" || f.method == "PATCH" || f.method == "DELETE") {
        return Arrival::LengthRequired;
    }
    // A client that sent its whole body without waiting needs no "100 Continue".
    return arrival == Arrival::Partial && f.expectsContinue ? Arrival::AwaitsContinue : arrival;
}

}  // namespace vantorelle::preview
