/*
 * Probes the gateway's port with a loopback TCP connect and ends the listeners on a port that are
 * this deployment's. stop_deployment_listeners asks port_owners which listeners are ours, ends
 * each with its descendants, drops the start record naming it, and leaves any other program
 * running.
 */
#include "deployment/gateway_port.hpp"

#include "deployment/gateway_process.hpp"
#include "deployment/locate.hpp"
#include "platform/tcp_probe.hpp"

namespace vantrix::core {

bool is_gateway_listening(std::uint16_t default_port) { return is_port_listening(read_gateway_port(default_port)); }

bool is_port_listening(std::uint16_t port) {
    return platform::tcp_connect_probe(platform::kLoopbackIpv4, port, kGatewayConnectTimeout);
}

PortStop stop_deployment_listeners(platform::ListenerTable& listeners, std::uint16_t port,
                                   const std::filesystem::path& home) {
    PortStop stop;
    for (const auto& owner : port_owners(listeners, port, home)) {
        if (!owner.ours) {
            // Only the first foreign listener is named; later ones are skipped.
            if (!stop.other_program) stop.other_program = foreign_owner_text({owner});
            continue;
        }
        if (end_process_tree(listeners, owner.pid)) {
            stop.ended.push_back(owner.pid);
            // forget_gateway_start removes the record only when it names this pid, so a record of
            // another gateway stays.
            forget_gateway_start(home, owner.pid);
        } else {
            stop.failed.push_back(owner.pid);
        }
    }
    return stop;
}

}  // namespace vantrix::core
