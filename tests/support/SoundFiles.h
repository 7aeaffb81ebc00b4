#pragma once
// Small WAV files made by the tests, and waiting for what the audio thread does in real time.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <thread>

struct WavShape {
    int rate = 22050;
    int channels = 1;
    int bits = 16;
};

inline void PutLittleEndian(std::ofstream& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A PCM WAV file holding a sine of `ms` milliseconds, `amplitude` of full scale.
inline void WriteSine(const std::string& path, int ms, double frequency = 440,
                      double amplitude = 0.3, WavShape shape = {}) {
    const int frames = shape.rate * ms / 1000;
    const int sampleBytes = shape.bits / 8;
    const std::uint32_t dataBytes = std::uint32_t(frames) * shape.channels * sampleBytes;
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    PutLittleEndian(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    PutLittleEndian(out, 16, 4);
    PutLittleEndian(out, 1, 2); // PCM
    PutLittleEndian(out, shape.channels, 2);
    PutLittleEndian(out, shape.rate, 4);
    PutLittleEndian(out, shape.rate * shape.channels * sampleBytes, 4);
    PutLittleEndian(out, shape.channels * sampleBytes, 2);
    PutLittleEndian(out, shape.bits, 2);
    out.write("data", 4);
    PutLittleEndian(out, dataBytes, 4);
    for (int i = 0; i < frames; ++i) {
        double value = amplitude * std::sin(2 * std::numbers::pi * frequency * i / shape.rate);
        for (int c = 0; c < shape.channels; ++c) {
            if (shape.bits == 8)
                PutLittleEndian(out, std::uint32_t(std::lround(128 + value * 127)), 1);
            else
                PutLittleEndian(out, std::uint32_t(std::lround(value * 32767)), 2);
        }
    }
}

// Waits for a condition that the audio thread brings about in real time; false after 5 s.
inline bool WaitUntil(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
