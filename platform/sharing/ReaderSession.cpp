/*
 * Checks what a publisher sends, message by message, and turns it into mapped pools and frames.
 * takeMessages() draws complete messages from the reader, has ReaderSession::receive() judge each
 * one and acts on the event it returns. The session demands a greeting first, then a pool, then
 * frames of that pool. held_ ties the two directions together: an accepted frame sets its slot's
 * bit and release() clears it again.
 */
#include "platform/sharing/ReaderSession.h"

namespace fw::sharing {

static_assert(kMaxSlots <= 32, "held slots are kept as bits of 32");

Expected<ReaderEvent> ReaderSession::receive(MessageType type, std::string_view payload) {
  if (!greeted_ && type != MessageType::Hello) return Error{"sent data before its greeting"};
  switch (type) {
    case MessageType::Hello:
      return takeGreeting(payload);
    case MessageType::Pool:
      return takePool(payload);
    case MessageType::Frame:
      return takeFrame(payload);
    case MessageType::Release:
      return Error{"sent a message only readers send"};
  }
  return ReaderEvent{};  // later versions may add messages
}

Expected<ReaderEvent> ReaderSession::takeGreeting(std::string_view payload) {
  // A second greeting is refused like a broken one, so the identity checked below cannot change
  // during a connection.
  if (greeted_) return Error{"sent a malformed greeting"};
  const Expected<HelloMessage> hello = HelloMessage::decode(payload, true);
  if (!hello) return Error{"sent " + hello.error().message};
  if (hello->magic != kMagic) return Error{"does not speak the frame-sharing protocol"};
  if (hello->version != kProtocolVersion) {
    return Error{"speaks protocol version " + std::to_string(hello->version)};
  }
  if (hello->id != id_) return Error{"answered with another id"};
  greeted_ = true;
  return ReaderEvent{};
}

Expected<ReaderEvent> ReaderSession::takePool(std::string_view payload) {
  const Expected<PoolMessage> pool = PoolMessage::decode(payload);
  if (!pool) return Error{"sent " + pool.error().message};
  if (const Status s = pool->check(); !s) return s.error();
  // Frames and releases name their pool by generation alone, so a successor with the same number
  // could not be told from the pool before it.
  if (pool_ && pool->generation == pool_->generation) return Error{"reused a pool generation"};
  // lastSequence_ is kept: frames of the new pool must still go beyond the last sequence of the
  // old one.
  pool_ = *pool;
  held_ = 0;  // the slots of the earlier pool are gone with it
  ReaderEvent event;
  event.kind = ReaderEvent::Kind::Pool;
  event.pool = *pool;
  return event;
}

Expected<ReaderEvent> ReaderSession::takeFrame(std::string_view payload) {
  const Expected<FrameMessage> frame = FrameMessage::decode(payload);
  if (!frame) return Error{"sent " + frame.error().message};
  if (!pool_ || frame->generation != pool_->generation) return Error{"sent a frame outside its pool"};
  if (const Status s = frame->check(pool_->slotCount, pool_->slotBytes); !s) {
    return Error{"sent a bad frame: " + s.error().message};
  }
  // With slots 0 and 2 held, held_ is 0b101: another frame in slot 2 is refused until release()
  // has brought it back to 0b001.
  const std::uint32_t bit = 1u << frame->slot;
  if ((held_ & bit) != 0) return Error{"reused a slot before it was released"};
  // Strictly increasing from whatever the first frame says: 0 is a first sequence like any other.
  if (lastSequence_ && frame->sequence <= *lastSequence_) return Error{"sent frames out of order"};
  lastSequence_ = frame->sequence;
  held_ |= bit;
  ReaderEvent event;
  event.kind = ReaderEvent::Kind::Frame;
  event.frame = *frame;
  return event;
}

bool ReaderSession::release(const ReleaseMessage& release) {
  // A release may come after its pool was replaced. Its generation then differs, and the same slot
  // number in the new pool stays untouched.
  if (!pool_ || release.generation != pool_->generation || release.slot >= pool_->slotCount) return false;
  const std::uint32_t bit = 1u << release.slot;
  if ((held_ & bit) == 0) return false;
  held_ &= ~bit;
  return true;
}

Status takeMessages(MessageReader& in, ReaderSession& session, const ReaderHandlers& handlers) {
  for (;;) {
    Expected<std::optional<Message>> m = in.next();
    if (!m) return m.error();
    // No complete message is left, which is success; the caller comes back when more has been
    // read.
    if (!*m) return {};
    const Expected<ReaderEvent> event = session.receive((*m)->type, (*m)->payload);
    if (!event) return event.error();
    switch (event->kind) {
      case ReaderEvent::Kind::Nothing:
        break;
      case ReaderEvent::Kind::Pool: {
        // Taken only for an accepted pool message. The session already counts this pool as
        // current, so a failure from here on has to end the connection.
        std::optional<UniqueFd> fd = in.takeFd();
        if (!fd) return Error{"sent a pool without its memory"};
        // Bounded by PoolMessage::check().
        const std::uint64_t bytes = event->pool.slotBytes * event->pool.slotCount;
        Expected<SharedMemory> memory = SharedMemory::mapSealed(std::move(*fd), std::size_t(bytes));
        if (!memory) return Error{"sent unusable frame memory (" + memory.error().message + ")"};
        // Handed over before the next message is looked at, so a frame in the same batch finds its
        // pool mapped.
        handlers.pool(event->pool, std::move(*memory));
        break;
      }
      case ReaderEvent::Kind::Frame:
        handlers.frame(event->frame);
        break;
    }
  }
}

}  // namespace fw::sharing
