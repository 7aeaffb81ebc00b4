/*
 * Holds at most one open platform::Sound in Device. Position, Length and Playing answer 0 or false
 * while it is null, Play throws, and Open always closes the old sound before making the new one.
 */
#include "MediaPlayer.h"

#include "Exception.h"

#include <exception>

TMediaPlayer::TMediaPlayer(QObject* owner) : QObject(owner) {}

TMediaPlayer::~TMediaPlayer() = default;

void TMediaPlayer::Open() {
    Close();
    Device = std::make_unique<platform::Sound>(FileName);
}

void TMediaPlayer::Play() {
    if (!IsOpen())
        throw Exception("Abspielgerät ist nicht geöffnet");
    try {
        // The sound rewinds only when its position equals its length, so a sound stopped midway
        // plays on from where it stopped.
        if (AutoRewind && Device->Position() == Device->Length())
            Device->SeekToStart();
        Device->Play();
    } catch (const std::exception&) {
        // A refused play (no audio device) is silent: the game goes on without the sound.
    }
}

void TMediaPlayer::Close() {
    Device.reset();
}

std::uint32_t TMediaPlayer::Position() const {
    return IsOpen() ? Device->Position() : 0;
}

std::uint32_t TMediaPlayer::Length() const {
    return IsOpen() ? Device->Length() : 0;
}

bool TMediaPlayer::Playing() const {
    return IsOpen() && Device->Playing();
}
