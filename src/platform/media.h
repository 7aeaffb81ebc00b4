#pragma once
// The media layer of the sound players: WAV sounds opened by path, played without blocking and
// mixed into the program's one audio output, so that several sounds can be heard at once.
//
// The output device is opened at the first open of a sound. Without one (no sound card, no sound
// server) sounds still open and tell position and length, but every play fails.

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class AudioOutput;
struct Voice;

// One open WAV sound. Destroying it stops it and closes it.
class Sound {
public:
    // Reads and decodes the file. Raises Exception naming the file and what failed: missing,
    // unreadable, not a WAV sound, or a WAV encoding that cannot be played.
    explicit Sound(const std::string& fileName);
    ~Sound();
    Sound(const Sound&) = delete;
    Sound& operator=(const Sound&) = delete;

    // Plays from the current position to the end and returns at once. A sound that is already
    // playing plays on undisturbed; one at its end stays there. Raises Exception when there is
    // no audio output to play on.
    void Play();
    // Stops playing and moves to the start.
    void SeekToStart();

    // In milliseconds. The position equals the length exactly when the sound has played to its
    // end, and only then.
    std::uint32_t Position() const;
    std::uint32_t Length() const;
    bool Playing() const;

private:
    std::shared_ptr<AudioOutput> output_;
    std::unique_ptr<Voice> voice_;
};

// For tests: forgets the output device, so that the next sound opened opens a new one under the
// SDL_AUDIODRIVER then in force. Call it only while no sound is open.
void ResetAudioOutputForTesting();

} // namespace platform
