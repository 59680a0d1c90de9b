// The preview's plain answers: a message with a status, and a JSON value.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

#include "preview/http.h"

namespace vantorelle::preview {

// A text/plain message, ending in a newline.
inline HttpResponse text(int status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    if (!r.body.empty() && r.body.back() != '\n') r.body += '\n';
    return r;
}

inline HttpResponse json(const nlohmann::json& value) {
    HttpResponse r;
    r.contentType = "application/json";
    r.body = value.dump();
    return r;
}

}  // namespace vantorelle::preview
