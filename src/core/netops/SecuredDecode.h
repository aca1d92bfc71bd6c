#pragma once
// Decoding received long frames through the project's keys: plain telegrams as they are,
// encrypted ones decrypted, and those that cannot be opened with their header alone and a
// red trace line saying why.
#include <cstdint>

#include "bus/Bus.h"
#include "crypto/SecuredTelegram.h"
#include "decode/Decode.h"

namespace ms {

// DecodeSlaveHeader with records on `frame` through bus.state().keys. Keeps the frame in
// slave.receivedFrames (a new read starts them afresh) and the security text in the
// slave; a telegram that cannot be opened gets one red trace line with the text.
crypto::SecuredTelegram DecodeReceived(Bus& bus, const Bytes& frame, TSlaveM_bus& slave,
                                       std::uint8_t baudCode, std::uint8_t parityCode,
                                       WalkMode mode);

// The same without a bus: decodes the frame into the slave with `keys` and notes the
// outcome in the slave (the frame is not kept).
crypto::SecuredTelegram DecodeWithKeys(const Bytes& frame, const crypto::KeyStore& keys,
                                       TSlaveM_bus& slave, std::uint8_t baudCode,
                                       std::uint8_t parityCode, RecordDecoderState& state,
                                       WalkMode mode);

// Decodes the slave's kept frames again with `keys` (after a key was set or removed);
// false when it keeps none.
bool DecodeAgain(TSlaveM_bus& slave, const crypto::KeyStore& keys, RecordDecoderState& state);

}  // namespace ms
