/*
 * Checks the gateway by a TCP connect to loopback on its configured port, and stops a port's
 * listener through the listener table.
 */
#include "core/gateway_port.hpp"

#include "core/locate.hpp"
#include "platform/tcp_probe.hpp"

namespace vantrix::core {

bool is_gateway_listening() {
    return platform::tcp_connect_probe(platform::kLoopbackIpv4, read_gateway_port(), kGatewayConnectTimeout);
}

bool kill_port_listener(platform::ListenerTable& listeners, std::uint16_t port) {
    // Pid 0 is skipped; the search stops at the first owner that is terminated.
    for (const auto pid : listeners.listener_pids(port))
        if (pid != 0 && listeners.terminate(pid)) return true;
    return false;
}

}  // namespace vantrix::core
