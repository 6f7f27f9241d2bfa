#include "TurnClient.h"

#include <algorithm>

namespace dplay::turn {
namespace {

constexpr int kUnauthorized = 401;
constexpr int kAllocationMismatch = 437;
constexpr int kStaleNonce = 438;

std::uint64_t RenewAt(std::uint64_t nowMs, std::uint32_t lifetimeSeconds) {
    const std::uint32_t ahead = lifetimeSeconds > 2 * TurnClient::kRenewAheadSeconds
                                    ? TurnClient::kRenewAheadSeconds
                                    : lifetimeSeconds / 2;
    return nowMs + std::uint64_t{lifetimeSeconds - ahead} * 1000;
}

}  // namespace

TurnClient::TurnClient(TurnSettings settings, Events events)
    : settings_(std::move(settings)), events_(std::move(events)) {}

TurnClient::PeerIp TurnClient::PermissionKey(const TransportAddress& peer) { return {peer.v6, peer.ip}; }

void TurnClient::SetState(State state) {
    if (state_ == state) return;
    state_ = state;
    if (events_.changed) events_.changed(state);
}

void TurnClient::Fail(Failure failure) {
    failure_ = failure;
    pending_.clear();
    refreshAtMs_ = UINT64_MAX;
    SetState(State::Failed);
}

void TurnClient::Start(std::uint64_t nowMs) {
    if (state_ != State::Idle) return;
    SetState(State::Allocating);
    SendAllocate(nowMs);
}

MessageBuilder TurnClient::Authenticated(Method method, const TransactionId& id) {
    MessageBuilder builder(method, MessageClass::Request, id);
    if (key_) {
        builder.Add(attr::kUsername, settings_.user);
        builder.Add(attr::kRealm, realm_);
        builder.Add(attr::kNonce, nonce_);
    }
    return builder;
}

void TurnClient::Transmit(Method method, MessageBuilder& builder, Pending pending, std::uint64_t nowMs) {
    pending.method = method;
    pending.request = builder.Finish(key_, true);
    pending.sent = 1;
    pending.waitMs = settings_.firstWaitMs;
    pending.nextAtMs = nowMs + pending.waitMs;
    TransactionId id;
    std::copy(pending.request.begin() + 8, pending.request.begin() + 20, id.begin());
    events_.send(pending.request);
    pending_[id] = std::move(pending);
}

void TurnClient::SendAllocate(std::uint64_t nowMs) {
    const TransactionId id = NewTransactionId();
    MessageBuilder builder = Authenticated(Method::Allocate, id);
    builder.AddRequestedTransport(kProtocolUdp);
    builder.AddU32(attr::kLifetime, settings_.lifetimeSeconds);
    Transmit(Method::Allocate, builder, Pending{}, nowMs);
}

void TurnClient::SendRefresh(std::uint32_t lifetime, std::uint64_t nowMs) {
    const TransactionId id = NewTransactionId();
    MessageBuilder builder = Authenticated(Method::Refresh, id);
    builder.AddU32(attr::kLifetime, lifetime);
    Transmit(Method::Refresh, builder, Pending{}, nowMs);
}

void TurnClient::SendPermission(const TransportAddress& peer, std::uint64_t nowMs, bool staleRetried) {
    const TransactionId id = NewTransactionId();
    MessageBuilder builder = Authenticated(Method::CreatePermission, id);
    builder.AddXorAddress(attr::kXorPeerAddress, peer);
    Pending pending;
    pending.peer = peer;
    pending.staleRetried = staleRetried;
    permissions_[PermissionKey(peer)].renewAtMs = UINT64_MAX;  // until answered
    Transmit(Method::CreatePermission, builder, pending, nowMs);
}

void TurnClient::SendBind(std::uint16_t channel, std::uint64_t nowMs, bool staleRetried) {
    Channel& c = channels_[channel];
    const TransactionId id = NewTransactionId();
    MessageBuilder builder = Authenticated(Method::ChannelBind, id);
    builder.AddChannel(channel);
    builder.AddXorAddress(attr::kXorPeerAddress, c.peer);
    Pending pending;
    pending.peer = c.peer;
    pending.channel = channel;
    pending.staleRetried = staleRetried;
    c.renewAtMs = UINT64_MAX;
    Transmit(Method::ChannelBind, builder, pending, nowMs);
}

void TurnClient::Permit(const TransportAddress& peer, std::uint64_t nowMs) {
    auto [it, added] = permissions_.try_emplace(PermissionKey(peer));
    if (!added) return;
    it->second.renewAtMs = 0;  // asked for as soon as the allocation is up
    Poll(nowMs);
}

std::uint16_t TurnClient::Bind(const TransportAddress& peer, std::uint64_t nowMs) {
    for (const auto& [number, channel] : channels_)
        if (channel.peer == peer) return number;
    if (nextChannel_ > kLastChannel) return 0;
    const std::uint16_t number = nextChannel_++;
    channels_[number] = Channel{peer, false, 0};
    Poll(nowMs);
    return number;
}

bool TurnClient::Permitted(const TransportAddress& peer) const {
    const auto it = permissions_.find(PermissionKey(peer));
    return it != permissions_.end() && it->second.active;
}

bool TurnClient::ChannelBound(const TransportAddress& peer) const {
    for (const auto& [number, channel] : channels_)
        if (channel.peer == peer) return channel.bound;
    return false;
}

bool TurnClient::SendToPeer(const TransportAddress& peer, const std::uint8_t* data, std::size_t size) {
    if (state_ != State::Allocated || size > kMaxPeerData) return false;
    for (const auto& [number, channel] : channels_) {
        if (channel.peer == peer && channel.bound) {
            events_.send(EncodeChannelData(number, data, size));
            return true;
        }
    }
    if (!Permitted(peer)) return false;
    MessageBuilder builder(Method::Send, MessageClass::Indication, NewTransactionId());
    builder.AddXorAddress(attr::kXorPeerAddress, peer);
    builder.Add(attr::kData, data, size);
    events_.send(builder.Finish(std::nullopt, false));
    return true;
}

void TurnClient::OnPeerData(const TransportAddress& peer, const std::uint8_t* data, std::size_t size) {
    // The server relays only from permitted peers; this keeps the promise should it not.
    if (!Permitted(peer) && !ChannelBound(peer)) return;
    if (events_.peerData) events_.peerData(peer, data, size);
}

bool TurnClient::Receive(const std::uint8_t* data, std::size_t size, std::uint64_t nowMs) {
    if (LooksLikeChannelData(data, size)) {
        const std::optional<ChannelData> frame = DecodeChannelData(data, size);
        if (!frame) return false;
        const auto it = channels_.find(frame->channel);
        if (it == channels_.end()) return false;
        if (events_.peerData) events_.peerData(it->second.peer, frame->data, frame->size);
        return true;
    }
    const std::optional<Message> message = DecodeMessage(data, size);
    if (!message || (message->fingerprintAt != 0 && !message->fingerprintValid)) return false;
    if (message->kind == MessageClass::Indication) {
        if (message->method != Method::Data || state_ != State::Allocated) return false;
        const std::optional<TransportAddress> peer = message->XorAddress(attr::kXorPeerAddress);
        const Attribute* payload = message->Find(attr::kData);
        if (!peer || !payload) return false;
        OnPeerData(*peer, payload->value.data(), payload->value.size());
        return true;
    }
    if (message->kind == MessageClass::Request) return false;
    const auto it = pending_.find(message->transaction);
    if (it == pending_.end() || it->second.method != message->method) return false;
    // An answer to a request that carried the credential must carry a valid integrity check,
    // or anyone who saw the request could answer it. Error answers without one are taken (the
    // server sends 401 and 438 unsigned); they only make the client ask again or give up.
    if (key_ && (message->integrityAt != 0 || message->kind == MessageClass::Success) &&
        !CheckIntegrity(data, size, *message, *key_))
        return true;  // ours, but not believed: the request stays pending
    Pending pending = std::move(it->second);
    pending_.erase(it);
    OnAnswer(*message, std::move(pending), data, size, nowMs);
    return true;
}

void TurnClient::OnAnswer(const Message& answer, Pending pending, const std::uint8_t*, std::size_t,
                          std::uint64_t nowMs) {
    const bool success = answer.kind == MessageClass::Success;
    const std::optional<ErrorCode> error = success ? std::nullopt : answer.Error();
    if (!success) lastError_ = error ? error : ErrorCode{0, {}};
    const int code = error ? error->code : 0;

    if (code == kStaleNonce && !pending.staleRetried) {
        if (const auto nonce = answer.Text(attr::kNonce)) nonce_ = *nonce;
        switch (pending.method) {
            case Method::Allocate:
                return SendAllocate(nowMs);
            case Method::Refresh:
                return SendRefresh(settings_.lifetimeSeconds, nowMs);
            case Method::CreatePermission:
                return SendPermission(pending.peer, nowMs, true);
            case Method::ChannelBind:
                return SendBind(pending.channel, nowMs, true);
            default:
                return;
        }
    }

    switch (pending.method) {
        case Method::Allocate:
            if (state_ != State::Allocating) return;
            if (code == kUnauthorized && !challenged_) {
                const auto realm = answer.Text(attr::kRealm);
                const auto nonce = answer.Text(attr::kNonce);
                if (!realm || !nonce) return Fail(Failure::Refused);
                challenged_ = true;
                realm_ = *realm;
                nonce_ = *nonce;
                key_ = MakeLongTermKey(settings_.user, realm_, settings_.password);
                return SendAllocate(nowMs);
            }
            if (!success) return Fail(Failure::Refused);
            relayed_ = answer.XorAddress(attr::kXorRelayedAddress);
            mapped_ = answer.XorAddress(attr::kXorMappedAddress);
            if (!relayed_) return Fail(Failure::Refused);
            lifetime_ = answer.U32(attr::kLifetime).value_or(settings_.lifetimeSeconds);
            refreshAtMs_ = RenewAt(nowMs, lifetime_);
            lastError_.reset();
            SetState(State::Allocated);
            return Poll(nowMs);
        case Method::Refresh:
            if (state_ != State::Allocated) return;
            if (!success) return Fail(code == kAllocationMismatch ? Failure::Lost : Failure::Refused);
            lifetime_ = answer.U32(attr::kLifetime).value_or(lifetime_);
            refreshAtMs_ = RenewAt(nowMs, lifetime_);
            return;
        case Method::CreatePermission: {
            Permission& permission = permissions_[PermissionKey(pending.peer)];
            permission.active = success;
            // A refused permission is not asked again on its own: the caller may Permit anew.
            if (!success) return void(permissions_.erase(PermissionKey(pending.peer)));
            permission.renewAtMs = RenewAt(nowMs, kPermissionSeconds);
            return;
        }
        case Method::ChannelBind: {
            const auto it = channels_.find(pending.channel);
            if (it == channels_.end()) return;
            if (!success) return void(channels_.erase(it));
            it->second.bound = true;
            it->second.renewAtMs = RenewAt(nowMs, kChannelSeconds);
            // A binding is a permission too (and refreshes it).
            Permission& permission = permissions_[PermissionKey(pending.peer)];
            permission.active = true;
            permission.renewAtMs = std::max(permission.renewAtMs, RenewAt(nowMs, kPermissionSeconds));
            return;
        }
        default:
            return;
    }
}

void TurnClient::Poll(std::uint64_t nowMs) {
    for (auto it = pending_.begin(); it != pending_.end();) {
        Pending& p = it->second;
        if (p.nextAtMs > nowMs) {
            ++it;
            continue;
        }
        if (p.sent >= settings_.sends) {
            const Method method = p.method;
            const TransportAddress peer = p.peer;
            const std::uint16_t channel = p.channel;
            it = pending_.erase(it);
            if (method == Method::Allocate || method == Method::Refresh) return Fail(Failure::NoAnswer);
            if (method == Method::CreatePermission) permissions_.erase(PermissionKey(peer));
            if (method == Method::ChannelBind) channels_.erase(channel);
            continue;
        }
        events_.send(p.request);
        ++p.sent;
        p.waitMs = p.sent >= settings_.sends ? std::uint64_t{settings_.firstWaitMs} * settings_.lastWaitFactor
                                             : p.waitMs * 2;
        p.nextAtMs = nowMs + p.waitMs;
        ++it;
    }
    if (state_ != State::Allocated) return;
    if (refreshAtMs_ <= nowMs) {
        refreshAtMs_ = UINT64_MAX;  // until answered
        SendRefresh(settings_.lifetimeSeconds, nowMs);
    }
    for (auto& [number, channel] : channels_)
        if (channel.renewAtMs <= nowMs) SendBind(number, nowMs);
    std::vector<TransportAddress> due;
    for (const auto& [ip, permission] : permissions_) {
        if (permission.renewAtMs > nowMs) continue;
        TransportAddress peer;
        peer.v6 = ip.first;
        peer.ip = ip.second;
        due.push_back(peer);
    }
    for (const TransportAddress& peer : due) SendPermission(peer, nowMs);
}

std::uint64_t TurnClient::NextDueMs() const {
    std::uint64_t due = UINT64_MAX;
    for (const auto& [id, p] : pending_) due = std::min(due, p.nextAtMs);
    if (state_ != State::Allocated) return due;
    due = std::min(due, refreshAtMs_);
    for (const auto& [number, channel] : channels_) due = std::min(due, channel.renewAtMs);
    for (const auto& [ip, permission] : permissions_) due = std::min(due, permission.renewAtMs);
    return due;
}

void TurnClient::Release() {
    if (state_ != State::Allocated) return;
    MessageBuilder builder = Authenticated(Method::Refresh, NewTransactionId());
    builder.AddU32(attr::kLifetime, 0);
    events_.send(builder.Finish(key_, true));
    pending_.clear();
    permissions_.clear();
    channels_.clear();
    refreshAtMs_ = UINT64_MAX;
    SetState(State::Released);
}

}  // namespace dplay::turn
