// The HTTP library's server with its connections run through a RequestGate:
// the library accepts and parses, the gate decides when a request is there
// to be parsed. (The library alone would give each connection a thread from
// its first byte, and its read timeout bounds each read, not the request.)
#pragma once

#include <httplib.h>

#include "preview/request_gate.h"

namespace vantorelle::preview {

class GatedServer : public httplib::Server {
public:
    explicit GatedServer(RequestGate& gate);

private:
    // Called on the accepting thread for each new connection.
    bool process_and_close_socket(socket_t sock) override;
    bool serveOne(DeadlineSocket& socket, bool last);

    RequestGate& gate_;
};

}  // namespace vantorelle::preview
