/*
 * Decodes received telegrams with the project's keys and notes in the slave how opening them went.
 * DecodeReceived keeps the raw frame and passes it to DecodeWithKeys; DecodeAgain sends the kept
 * frames through the same function with other keys. MoreRecordsFollow in the decoder state tells a
 * new read from the next telegram of a running one, so it must be right before each call.
 */
#include "netops/SecuredDecode.h"

namespace ms {

crypto::SecuredTelegram DecodeWithKeys(const Bytes& frame, const crypto::KeyStore& keys,
                                       TSlaveM_bus& slave, std::uint8_t baudCode,
                                       std::uint8_t parityCode, RecordDecoderState& state,
                                       WalkMode mode) {
    // Noted before decoding, which may change the mark. A sniffed telegram is never treated as a
    // continuation.
    const bool continued = state.MoreRecordsFollow && mode != WalkMode::Sniffer;
    // A copy: the walk must not read a stamp that it may replace itself.
    const DecodeStamp stamp = CurrentDecodeStamp(state);
    crypto::SecuredTelegram t = crypto::DecodeSecuredSlave(
        frame.data(), frame.size(), keys, slave, baudCode, parityCode, state, mode, stamp);
    const bool decrypted = t.status == crypto::SecurityStatus::Decrypted;
    // A telegram that follows another of the same read keeps the first's outcome unless
    // it fares worse.
    if (!continued || !t.ShowsRecords() || slave.securityText.empty()) {
        slave.securityText = t.Text();
        slave.decrypted = decrypted;
    }
    if (!t.ShowsRecords()) {
        // Records from earlier telegrams of the read go too, and clearing the mark keeps a read
        // loop from asking for more.
        slave.Variables.clear();
        state.DecodedRecords.clear();
        state.MoreRecordsFollow = false;
    }
    return t;
}

crypto::SecuredTelegram DecodeReceived(Bus& bus, const Bytes& frame, TSlaveM_bus& slave,
                                       std::uint8_t baudCode, std::uint8_t parityCode,
                                       WalkMode mode) {
    AppState& state = bus.state();
    if (!state.decoder.MoreRecordsFollow || mode == WalkMode::Sniffer) slave.receivedFrames.clear();
    // Kept before decoding and whatever its outcome, so a telegram that cannot be opened now can
    // be tried again with another key.
    slave.receivedFrames.push_back(frame);
    crypto::SecuredTelegram t =
        DecodeWithKeys(frame, state.keys, slave, baudCode, parityCode, state.decoder, mode);
    if (!t.ShowsRecords()) {
        bus.trace("Error: slave " + slave.Secondary_Addresss + ": " + t.Text(), TraceColor::Red);
    }
    return t;
}

bool DecodeAgain(TSlaveM_bus& slave, const crypto::KeyStore& keys, RecordDecoderState& state) {
    if (slave.receivedFrames.empty()) return false;
    // Makes the first kept frame start a new read; after it, the mark each frame leaves decides
    // how the next one is taken.
    state.MoreRecordsFollow = false;
    state.DecodedRecords.clear();
    slave.securityText.clear();
    slave.decrypted = false;
    for (const Bytes& frame : slave.receivedFrames) {
        const auto t = DecodeWithKeys(frame, keys, slave, slave.BaudRate, slave.parity, state,
                                      WalkMode::Read);
        if (!t.ShowsRecords()) break;
    }
    state.MoreRecordsFollow = false;
    // True says that there were frames to decode, not that they could be opened.
    return true;
}

}  // namespace ms
