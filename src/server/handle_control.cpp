// The handlers of the desktop's control: the owner takes it from the agent and hands it back.
#include "agent/agent.hpp"
#include "server/dispatch.hpp"

namespace velmora::server {

namespace asio = boost::asio;

// The change itself is broadcast by the control's listener (Server's constructor).
asio::awaitable<void> Handlers::on(Exchange& x, const protocol::ControlTake&) {
  x.agent.control().take(x.client.get(), client_display_name(*x.client));
  co_return;
}

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::ControlRelease&) {
  x.agent.control().release();
  co_return;
}

}  // namespace velmora::server
