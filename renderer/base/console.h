// Messages on the console (progress, statistics, errors) never fail the
// program: a stream that cannot be written (a pipe whose reader has gone, a
// terminal hung up, a full device) drops them. fmt::print would throw
// instead, from whichever thread wrote, a render thread's progress included.
#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <utility>

namespace vantorelle {

template <class... Args> void say(std::FILE* stream, fmt::format_string<Args...> text, Args&&... args) {
    const std::string message = fmt::format(text, std::forward<Args>(args)...);
    [[maybe_unused]] const size_t written = std::fwrite(message.data(), 1, message.size(), stream);
}

}  // namespace vantorelle
