// Taking a chat back to the owner's last message: an edit of that message, or another answer to it.
#include <unordered_set>

#include "agent/agent.hpp"
#include "util/text.hpp"

namespace velmora::agent {

namespace asio = boost::asio;

namespace {

// Where the owner's last message sits: its history entry and its "user" event.
struct LastMessage {
  std::size_t entry = 0;
  std::size_t event = 0;
};

// Throws before anything is changed, so a refused edit or regeneration leaves the chat as it was.
LastMessage last_message(const Session& session, const char* refusal_if_running, bool running) {
  if (running) throw SubmitRefused(refusal_if_running);
  if (session.external.is_object())
    throw SubmitRefused("Это чат внешнего агента (MCP): он сам вызывает инструменты, изменять в нём нечего.");
  const Json& history = session.history;
  const Json& events = session.events;
  // Both counters stand one past the entry they look at, so 0 means none was found. With the roles
  // user, assistant, user, assistant the count goes from 4 to 3, and the index returned is 2.
  std::size_t entry = history.size();
  while (entry > 0 && history[entry - 1].value("role", Json()) != "user") --entry;
  std::size_t event = events.size();
  while (event > 0 && events[event - 1].value("kind", Json()) != "user") --event;
  if (entry == 0 || event == 0) throw SubmitRefused("В чате ещё нет ваших сообщений.");
  return {entry - 1, event - 1};
}

// The entry's picture blocks, in order.
Json image_blocks(const Json& entry) {
  Json blocks = Json::array();
  const Json content = entry.value("content", Json::array());
  if (!content.is_array()) return blocks;
  for (const Json& block : content)
    if (block.is_object() && block.value("type", Json()) == "image") blocks.push_back(block);
  return blocks;
}

Json image_ids(const Json& event) {
  Json ids = event.value("images", Json::array());
  return ids.is_array() ? ids : Json::array();
}

Json cut_members(std::string after) { return {{"after", std::move(after)}}; }

// The tail of an array from `first` on, moved out; the array keeps its head.
Json::array_t take_tail(Json& array, std::size_t first) {
  auto& items = array.get_ref<Json::array_t&>();
  Json::array_t tail(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(first)),
                     std::make_move_iterator(items.end()));
  // Drops the moved-from elements. `first` may equal the size, which gives an empty tail, but must
  // not exceed it.
  items.resize(first);
  return tail;
}

// Undoes take_tail. The order comes out right only if nothing was appended to the array since the
// cut.
void put_back(Json& array, Json::array_t& tail) {
  auto& items = array.get_ref<Json::array_t&>();
  items.insert(items.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
}

// The store without the pictures that neither `events` nor the ids `kept` show.
ImageStore shown_images(const ImageStore& images, const Json& events, const Json& kept) {
  // Ids are gathered first, then the store is walked once, so the pictures that stay keep their
  // order.
  std::unordered_set<std::string> shown;
  for (const Json& event : events)
    for (const Json& iid : image_ids(event))
      if (iid.is_string()) shown.insert(iid.get<std::string>());
  for (const Json& iid : kept)
    if (iid.is_string()) shown.insert(iid.get<std::string>());
  ImageStore store;
  for (const auto& entry : images)
    if (shown.contains(entry.first)) store.add(entry.first, *entry.second);
  return store;
}

// `count` is the number of events kept, so the id is that of the last one; it is empty when none
// is left.
std::string event_id(const Json& events, std::size_t count) {
  return count == 0 ? std::string() : events[count - 1].value("id", std::string());
}

}  // namespace

// Shortens the chat to its first `entries` history entries and `events` events and saves it, or
// restores all of it and throws. The run returned is already in the table and must be handed to
// start_run, which would otherwise reserve another.
asio::awaitable<std::shared_ptr<Run>> Agent::cut(std::shared_ptr<Session> session, std::size_t entries,
                                                 std::size_t events, Json kept_images) {
  // Reserved before save suspends, so that the chat already has its run in the table while it is
  // being written.
  std::shared_ptr<Run> state = reserve_run(*session);
  Json::array_t history_tail = take_tail(session->history, entries);
  Json::array_t events_tail = take_tail(session->events, events);
  // The full store is kept for the way back; the copy shares the texts.
  ImageStore images = session->images;
  session->images = shown_images(images, session->events, kept_images);
  std::string failure;
  try {
    co_await save(session);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    put_back(session->history, history_tail);
    put_back(session->events, events_tail);
    session->images = std::move(images);
    // Without this the chat would keep a run that never starts. The comparison spares an entry
    // that belongs to another run.
    if (auto it = runs_.find(session->id); it != runs_.end() && it->second == state) runs_.erase(it);
    throw SubmitRefused("Не удалось сохранить чат, он остался как был: " + failure);
  }
  // Sent to the listeners but not stored: the stored events are already cut.
  co_await emit(*session, "history.cut", cut_members(event_id(session->events, events)), false);
  co_return state;
}

asio::awaitable<std::shared_ptr<Session>> Agent::edit_last(std::string sid, std::string text) {
  auto session = find_session(sid);
  if (!session) throw SubmitRefused("Чат не найден.");
  const LastMessage last = last_message(*session, BUSY_TEXT, is_running(sid));
  // Pictures, ids and the old text are read now, because cut moves this entry and its event out of
  // the session.
  Json blocks = image_blocks(session->history[last.entry]);
  Json images = image_ids(session->events[last.event]);
  const bool blank = text::trim(text).empty();
  if (blank && blocks.empty()) throw SubmitRefused("Пустое сообщение");
  // A blank text is accepted when the message has pictures: the message then consists of them
  // alone.
  std::string message = blank ? std::string() : text;
  std::string old_text = session->events[last.event].value("text", std::string());
  // The title follows the edit only if this is the chat's first entry and the title is still the
  // one made from the old text; another title stays.
  bool retitle = last.entry == 0 && session->title == automatic_title(old_text);

  // The ids are passed along because the event that named them is cut, and the new one is emitted
  // only once the run starts; without them shown_images could drop the pictures.
  std::shared_ptr<Run> state = co_await cut(session, last.entry, last.event, images);
  if (!message.empty())
    blocks.insert(blocks.begin(), owner_text_block(message));
  // The new entry holds the text block, stamped with the present time, and then the old pictures;
  // the old text is left behind.
  session->history.push_back(providers::user_entry(std::move(blocks)));
  if (retitle) session->title = automatic_title(message);
  start_run(session, user_members(message, std::move(images)), nullptr, Json(), state);
  co_return session;
}

asio::awaitable<std::shared_ptr<Session>> Agent::regenerate(std::string sid) {
  auto session = find_session(sid);
  if (!session) throw SubmitRefused("Чат не найден.");
  const LastMessage last = last_message(*session, BUSY_TEXT, is_running(sid));
  // One more than the index keeps the message itself: with the message at entry 4 of 7, five
  // entries stay and the two after it go. Its event stays too and still names its pictures, so no
  // ids need passing.
  std::shared_ptr<Run> state = co_await cut(session, last.entry + 1, last.event + 1, Json::array());
  // The null `user` keeps the run from emitting a second "user" event for the same message.
  start_run(session, Json(), nullptr, Json(), state);
  co_return session;
}

}  // namespace velmora::agent
