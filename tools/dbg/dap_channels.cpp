// The debug adapter's two ways to a client: standard input and output, or one TCP connection
// accepted on the loopback address (nothing beyond this machine may drive a debugger).
#include <cstdio>

#include "tools/dbg/dap_adapter.h"
#include "virari/host/socket.h"
#include "virari/host/stdio_divert.h"

namespace virari::dbg {

namespace {

std::size_t read_stdin(void*, void* data, std::size_t length) {
    return host::read_standard_input(data, length);
}

bool write_stdout(void*, const void* data, std::size_t length) {
    return host::write_real_output(data, length);
}

// A closed connection and a receive error both come back as 0, which the channel's contract reads
// as the end of input.
std::size_t read_socket(void* context, void* data, std::size_t length) {
    const host::SocketResult r =
        host::recv_bytes(*static_cast<host::SocketHandle*>(context), data, length);
    return r.value > 0 ? std::size_t(r.value) : 0;
}

// One send may take only part of the buffer, so the loop advances by what was taken until nothing
// is left. A result of 0 counts as failure too, otherwise the loop could spin without progress.
bool write_socket(void* context, const void* data, std::size_t length) {
    const auto* p = static_cast<const char*>(data);
    while (length > 0) {
        const host::SocketResult r =
            host::send_bytes(*static_cast<host::SocketHandle*>(context), p, length, true);
        if (r.value <= 0) return false;
        p += r.value;
        length -= std::size_t(r.value);
    }
    return true;
}

}  // namespace

int serve_dap_stdio() {
    return serve_dap({read_stdin, write_stdout, nullptr}, true);
}

int serve_dap_port(int port) {
    host::SocketHandle listener{}, client{};
    // Checked before the cast to 16 bits below, which would turn 65536 into 0.
    if (port < 1 || port > 65535) {
        std::fprintf(stderr, "virari-dbg: --dap-port needs a port from 1 to 65535\n");
        return 1;
    }
    if (!host::start_sockets().empty() || host::open_socket(true, listener).value < 0 ||
        host::bind_loopback(listener, std::uint16_t(port)).value < 0 ||
        host::listen_on(listener, 1).value < 0) {
        std::fprintf(stderr, "virari-dbg: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::fprintf(stderr, "virari-dbg: waiting for a debug client on 127.0.0.1:%d\n", port);
    const bool accepted = host::accept_on(listener, client).value >= 0;
    // Closed before the result is looked at, so both outcomes release the listener and no second
    // client can connect while the first is served.
    host::close_socket(listener);
    if (!accepted) {
        std::fprintf(stderr, "virari-dbg: no client connected\n");
        return 1;
    }
    // The channel keeps only a pointer to the handle; static storage keeps that pointer valid even
    // for a thread that outlives this call.
    static host::SocketHandle connection = client;
    return serve_dap({read_socket, write_socket, &connection}, false);
}

}  // namespace virari::dbg
