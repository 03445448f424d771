// The handlers of the live screen and of direct input.
#include <boost/asio/this_coro.hpp>
#include <algorithm>
#include <stdexcept>

#include "screen/stream.hpp"
#include "server/dispatch.hpp"

namespace velmora::server {

namespace asio = boost::asio;

namespace {
// Sends one screen frame to a client that may have gone; its send keeps it alive until done.
asio::awaitable<void> send_frame(std::weak_ptr<Client> weak, std::string frame) {
  auto client = weak.lock();
  if (!client) throw std::runtime_error("connection closed");
  co_await client->send_bytes(frame);
}

// The same for the stream's JSON messages ("screen.format", "screen.stats").
asio::awaitable<void> send_screen_message(std::weak_ptr<Client> weak, Json message) {
  auto client = weak.lock();
  if (!client) throw std::runtime_error("connection closed");
  co_await client->send(message);
}

// The fields that were sent, as the object the screen module reads.
Json sent_fields(std::initializer_list<std::pair<const char*, const std::optional<Json>*>> fields) {
  Json object = Json::object();
  for (const auto& [key, value] : fields)
    if (*value) object[key] = **value;
  return object;
}
}  // namespace

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::ScreenStart& message) {
  Client& client = *x.client;
  Json values = sent_fields({{"fps", &message.fps},
                             {"width", &message.width},
                             {"quality", &message.quality},
                             {"codecs", &message.codecs},
                             {"ack", &message.ack}});
  if (!client.screen) {
    client.screen = std::make_unique<screen::ScreenStream>(
        [weak = client.weak_from_this()](std::string_view frame) { return send_frame(weak, std::string(frame)); },
        [weak = client.weak_from_this()](const Json& text) { return send_screen_message(weak, text); },
        screen::StreamValues::from_message(values, true));
  } else {
    client.screen->update(screen::StreamValues::from_message(values, false));
  }
  client.screen->start(co_await asio::this_coro::executor);
}

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::ScreenStop&) {
  if (x.client->screen) x.client->screen->stop();
  co_return;
}

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::ScreenAck& message) {
  const Json& seq = message.seq.value_or(Json());
  if (!seq.is_number() || seq.get<double>() < 0) throw std::invalid_argument("invalid value for seq: " + json::compact(seq));
  // Sequence numbers are 32 bits: a larger one acknowledges everything sent.
  const double value = std::min(seq.get<double>(), 4294967295.0);
  if (x.client->screen) x.client->screen->acknowledge(static_cast<std::uint32_t>(value));
  co_return;
}

asio::awaitable<void> Handlers::on(Exchange& x, const protocol::ScreenKey&) {
  if (x.client->screen) x.client->screen->want_key();
  co_return;
}

asio::awaitable<void> Handlers::on(Exchange&, const protocol::Input& message) {
  Json sent = sent_fields({{"action", &message.action},
                           {"x", &message.x},
                           {"y", &message.y},
                           {"button", &message.button},
                           {"double", &message.double_},
                           {"amount", &message.amount},
                           {"text", &message.text},
                           {"keys", &message.keys}});
  co_await screen::handle_input(sent);
}

}  // namespace velmora::server
