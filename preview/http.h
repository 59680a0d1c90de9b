// A request and its response as the session handles them, apart from any
// socket: the HTTP binding copies between these and its library's records.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vantorelle::preview {

using NameValues = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;  // "GET", "POST", ...
    std::string path;    // decoded, without the query
    NameValues query;    // decoded
    NameValues headers;  // names in any case
    std::string body;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    NameValues headers;
};

}  // namespace vantorelle::preview
