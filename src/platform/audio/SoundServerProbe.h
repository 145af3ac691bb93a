#pragma once
// Asks the sound server whether it answers, within a bound, before the
// sound thread enters Qt's audio stack.
//
// Qt's audio layer connects to the sound server (PulseAudio, or PipeWire
// speaking its protocol) the first time it is asked for a device, inside a
// process-wide lock, and waits for the server without end of its own: a
// server that accepts connections and never answers keeps that call for
// libpulse's own time-out, and the process's exit, which takes the same
// lock to destroy Qt's audio layer, waits as long. So the library first
// makes a connection of its own, to the server Qt would use, and waits at
// most `bound`; only a server that answered in time is handed to Qt.
//
// Thread safety: may be called from any thread; each call is independent.

#include <chrono>
#include <functional>

namespace vorq {

enum class SoundServerAnswer {
    answers,  // the connection is ready: Qt's audio layer may be used
    absent,   // refused or failed: there is no sound server to play on
    silent,   // no answer within the bound, or given up: treated as absent
};

SoundServerAnswer probeSoundServer(std::chrono::milliseconds bound, const std::function<bool()>& giveUp = {});

} // namespace vorq
