#include "media.h"

#include "FileHandle.h"

#include "Exception.h"

#include <SDL.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform {
namespace {

// Every sound is converted to this format when it is opened, and the device is opened with it
// (SDL converts to whatever the hardware wants behind it), so mixing is a plain sum.
constexpr int OutputRate = 44100;
constexpr SDL_AudioFormat OutputFormat = AUDIO_S16SYS;
constexpr Uint8 OutputChannels = 1;
constexpr std::size_t FrameBytes = 2;
constexpr Uint16 BufferFrames = 512;
// Far beyond any sound effect, and within what SDL's in-memory reader can take.
constexpr std::size_t MaxFileBytes = std::size_t(64) << 20;

Exception OpenError(const std::string& fileName, const std::string& reason) {
    return Exception("Sounddatei " + fileName + " kann nicht geöffnet werden: " + reason);
}

std::string ReasonFor(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return "Datei nicht gefunden";
    case EACCES:
    case EPERM:
        return "Zugriff verweigert";
    case EISDIR:
        return "ist ein Verzeichnis";
    default:
        return std::strerror(error);
    }
}

std::vector<Uint8> ReadWholeFile(const std::string& fileName) {
    // Not blocking, so that a pipe of that name cannot hang the open; regular files ignore it.
    FileHandle file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.Get() < 0)
        throw OpenError(fileName, ReasonFor(errno));
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0)
        throw OpenError(fileName, ReasonFor(errno));
    if (!S_ISREG(info.st_mode))
        throw OpenError(fileName, S_ISDIR(info.st_mode) ? ReasonFor(EISDIR) : "keine Datei");
    if (std::size_t(info.st_size) > MaxFileBytes)
        throw OpenError(fileName, "Datei zu groß");
    std::vector<Uint8> bytes;
    Uint8 chunk[65536];
    for (;;) {
        ssize_t got = ::read(file.Get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw OpenError(fileName, ReasonFor(errno));
        if (got == 0)
            return bytes;
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (bytes.size() > MaxFileBytes)
            throw OpenError(fileName, "Datei zu groß");
    }
}

bool HasWavHeader(const std::vector<Uint8>& bytes) {
    return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
           std::memcmp(bytes.data() + 8, "WAVE", 4) == 0;
}

// SDL's WAV buffer, freed by SDL.
struct WavDeleter {
    void operator()(Uint8* buffer) const { SDL_FreeWAV(buffer); }
};

// The file's samples in the output format.
std::vector<Uint8> DecodeWav(const std::string& fileName) {
    std::vector<Uint8> bytes = ReadWholeFile(fileName);
    if (!HasWavHeader(bytes))
        throw OpenError(fileName, "keine WAV-Datei");
    SDL_AudioSpec wavFormat{};
    Uint8* raw = nullptr;
    Uint32 length = 0;
    SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    if (!stream || !SDL_LoadWAV_RW(stream, 1, &wavFormat, &raw, &length))
        throw OpenError(fileName, std::string("WAV-Daten unlesbar (") + SDL_GetError() + ")");
    std::unique_ptr<Uint8, WavDeleter> decoded(raw);

    SDL_AudioCVT cvt{};
    if (SDL_BuildAudioCVT(&cvt, wavFormat.format, wavFormat.channels, wavFormat.freq, OutputFormat,
                          OutputChannels, OutputRate) < 0)
        throw OpenError(fileName,
                        std::string("WAV-Format nicht abspielbar (") + SDL_GetError() + ")");
    std::vector<Uint8> samples(std::size_t(length) * std::max(cvt.len_mult, 1));
    if (length > 0)
        std::memcpy(samples.data(), decoded.get(), length);
    if (cvt.needed) {
        cvt.buf = samples.data();
        cvt.len = static_cast<int>(length);
        if (SDL_ConvertAudio(&cvt) != 0)
            throw OpenError(fileName,
                            std::string("WAV-Umwandlung fehlgeschlagen (") + SDL_GetError() + ")");
        length = static_cast<Uint32>(cvt.len_cvt);
    }
    samples.resize(length - length % FrameBytes);
    return samples;
}

// Sound libraries below SDL (ALSA's configuration parser among them) print their complaints
// straight to stderr when there is no sound card; a game without sound starts quietly.
class QuietStderr {
public:
    QuietStderr() {
        std::fflush(stderr);
        saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        FileHandle null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (saved_ >= 0 && null.Get() >= 0)
            ::dup2(null.Get(), STDERR_FILENO);
    }
    ~QuietStderr() {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

} // namespace

// One open sound as the mixer sees it. Guarded by the output's mutex: SDL's audio thread
// advances it while the program asks and plays.
struct Voice {
    std::string fileName;
    std::vector<Uint8> samples;
    std::size_t played = 0; // bytes
    bool playing = false;
};

// The one audio device of the program and the sounds it mixes.
class AudioOutput {
public:
    AudioOutput() {
        QuietStderr quiet;
        // SDL would otherwise take over SIGINT and SIGTERM and turn them into quit events that
        // nobody reads: the game could then not be stopped by a signal.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            failure_ = SDL_GetError();
            return;
        }
        subsystem_ = true;
        SDL_AudioSpec wanted{};
        wanted.freq = OutputRate;
        wanted.format = OutputFormat;
        wanted.channels = OutputChannels;
        wanted.samples = BufferFrames;
        wanted.callback = &AudioOutput::Fill;
        wanted.userdata = this;
        device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
        if (device_ == 0) {
            failure_ = SDL_GetError();
            return;
        }
        SDL_PauseAudioDevice(device_, 0);
    }

    ~AudioOutput() {
        // Closing waits for SDL's audio thread, so no callback outlives the voices.
        if (device_ != 0)
            SDL_CloseAudioDevice(device_);
        if (subsystem_)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    bool HasDevice() const { return device_ != 0; }
    const std::string& Failure() const { return failure_; }
    std::mutex& Mutex() { return mutex_; }

    void Attach(Voice* voice) {
        std::scoped_lock lock(mutex_);
        voices_.push_back(voice);
    }

    void Detach(Voice* voice) {
        std::scoped_lock lock(mutex_);
        std::erase(voices_, voice);
    }

private:
    static void SDLCALL Fill(void* self, Uint8* stream, int length) {
        static_cast<AudioOutput*>(self)->Mix(stream, static_cast<std::size_t>(length));
    }

    // Runs on SDL's audio thread.
    void Mix(Uint8* stream, std::size_t length) {
        std::memset(stream, 0, length);
        std::scoped_lock lock(mutex_);
        for (Voice* voice : voices_) {
            if (!voice->playing)
                continue;
            std::size_t chunk = std::min(length, voice->samples.size() - voice->played);
            SDL_MixAudioFormat(stream, voice->samples.data() + voice->played, OutputFormat,
                               static_cast<Uint32>(chunk), SDL_MIX_MAXVOLUME);
            voice->played += chunk;
            if (voice->played == voice->samples.size())
                voice->playing = false;
        }
    }

    std::mutex mutex_;
    std::vector<Voice*> voices_;
    bool subsystem_ = false;
    SDL_AudioDeviceID device_ = 0;
    std::string failure_;
};

namespace {

// Held here and by every open sound, so the device lives until the last of them is gone, in
// whatever order the program's objects are destroyed at exit.
std::shared_ptr<AudioOutput>& SharedOutput() {
    static std::shared_ptr<AudioOutput> output;
    return output;
}

std::shared_ptr<AudioOutput> TheOutput() {
    std::shared_ptr<AudioOutput>& output = SharedOutput();
    if (!output)
        output = std::make_shared<AudioOutput>();
    return output;
}

std::uint32_t Milliseconds(std::size_t bytes, bool roundUp) {
    std::uint64_t scaled = std::uint64_t(bytes / FrameBytes) * 1000;
    return static_cast<std::uint32_t>((scaled + (roundUp ? OutputRate - 1 : 0)) / OutputRate);
}

} // namespace

Sound::Sound(const std::string& fileName)
    : voice_(std::make_unique<Voice>(Voice{fileName, DecodeWav(fileName)})) {
    output_ = TheOutput();
    output_->Attach(voice_.get());
}

Sound::~Sound() {
    output_->Detach(voice_.get());
}

void Sound::Play() {
    if (!output_->HasDevice())
        throw Exception("Sound " + voice_->fileName +
                        " kann nicht abgespielt werden: kein Audiogerät (" + output_->Failure() +
                        ")");
    std::scoped_lock lock(output_->Mutex());
    if (voice_->played < voice_->samples.size())
        voice_->playing = true;
}

void Sound::SeekToStart() {
    std::scoped_lock lock(output_->Mutex());
    voice_->playing = false;
    voice_->played = 0;
}

// The length rounds up and a position short of the end rounds down, so the two are equal only
// at the very end.
std::uint32_t Sound::Position() const {
    std::scoped_lock lock(output_->Mutex());
    if (voice_->played == voice_->samples.size())
        return Milliseconds(voice_->samples.size(), true);
    return Milliseconds(voice_->played, false);
}

std::uint32_t Sound::Length() const {
    return Milliseconds(voice_->samples.size(), true);
}

bool Sound::Playing() const {
    std::scoped_lock lock(output_->Mutex());
    return voice_->playing;
}

void ResetAudioOutputForTesting() {
    SharedOutput().reset();
}

} // namespace platform
