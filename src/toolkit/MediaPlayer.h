#pragma once
// The sound player component: a hidden player without buttons that opens one sound file and
// plays it on request. Sound is an extra, so a play that the media layer refuses (no audio
// device) goes unreported.

#include "media.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <string>

class TMediaPlayer : public QObject {
public:
    explicit TMediaPlayer(QObject* owner = nullptr);
    ~TMediaPlayer(); // closes

    // Closes first if open, then opens FileName. On failure raises the media layer's error and
    // stays closed.
    void Open();
    // Raises Exception when not open. Rewinds first when the last play ran to the end (with
    // AutoRewind), then plays on from the current position without waiting; a sound that is
    // still playing is not restarted.
    void Play();
    void Close();
    bool IsOpen() const { return Device != nullptr; }

    // Where the sound is, in milliseconds; 0 and false while closed.
    std::uint32_t Position() const;
    std::uint32_t Length() const;
    bool Playing() const;

    std::string FileName;
    bool AutoRewind = true;
    // Each open sound is a voice of its own in the media layer, so there is nothing to share or
    // refuse; the option is kept with its fixed default.
    bool Shareable = false;

private:
    std::unique_ptr<platform::Sound> Device;
};
