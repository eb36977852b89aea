// A WAV file written as it goes: 16-bit PCM, little-endian whatever the
// machine, its header's sizes filled in when it is finished. Until then the
// header is zeros, so a file a failed or killed run leaves is no WAV; the
// tool removes it (discard) on every failure it sees.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

class WavWriter {
public:
    static constexpr size_t HEADER_BYTES = 44;
    // RIFF counts its sizes in 32 bits: the data may not pass this.
    static constexpr uint64_t MAX_DATA_BYTES = 0xFFFFFFFFull - (HEADER_BYTES - 8);

    ~WavWriter() { discard(); }

    // open: creates (or truncates) `path` with a blank header. False with
    // the reason in `error` when it cannot.
    bool open(const std::string& path, int rate, int channels, std::string& error) {
        file_ = std::fopen(path.c_str(), "wb");
        if (file_ == nullptr) {
            error = std::strerror(errno);
            return false;
        }
        path_ = path;
        rate_ = static_cast<uint32_t>(rate);
        channels_ = static_cast<uint16_t>(channels);
        const uint8_t blank[HEADER_BYTES] = {};
        if (std::fwrite(blank, 1, sizeof blank, file_) != sizeof blank) return failed(error);
        return true;
    }

    bool isOpen() const { return file_ != nullptr; }

    // write: `count` samples more. False with the reason when they cannot
    // be written (the file is then left as it is, for discard).
    bool write(const int16_t* samples, size_t count, std::string& error) {
        if (dataBytes_ + uint64_t{count} * 2 > MAX_DATA_BYTES) {
            error = "the sound is too long for a WAV file (4 GiB)";
            return false;
        }
        bytes_.resize(count * 2);
        for (size_t i = 0; i < count; ++i) {
            const uint16_t u = static_cast<uint16_t>(samples[i]);
            bytes_[2 * i] = static_cast<uint8_t>(u & 0xFF);
            bytes_[2 * i + 1] = static_cast<uint8_t>(u >> 8);
        }
        if (std::fwrite(bytes_.data(), 1, bytes_.size(), file_) != bytes_.size()) return failed(error);
        dataBytes_ += bytes_.size();
        return true;
    }

    // finish: the header's sizes written and the file closed. False with the
    // reason when that fails; the file is then removed.
    bool finish(std::string& error) {
        std::vector<uint8_t> h;
        const auto text = [&h](const char* four) { h.insert(h.end(), four, four + 4); };
        const auto le = [&h](uint64_t value, int bytes) {
            for (int i = 0; i < bytes; ++i) h.push_back(static_cast<uint8_t>(value >> (8 * i)));
        };
        const uint16_t blockAlign = static_cast<uint16_t>(channels_ * 2);
        text("RIFF");
        le(dataBytes_ + HEADER_BYTES - 8, 4);
        text("WAVE");
        text("fmt ");
        le(16, 4);
        le(1, 2);  // PCM
        le(channels_, 2);
        le(rate_, 4);
        le(uint64_t{rate_} * blockAlign, 4);
        le(blockAlign, 2);
        le(16, 2);
        text("data");
        le(dataBytes_, 4);
        if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0 ||
            std::fwrite(h.data(), 1, h.size(), file_) != h.size()) {
            failed(error);
            discard();
            return false;
        }
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!closed) {
            error = std::strerror(errno);
            std::remove(path_.c_str());
            return false;
        }
        path_.clear();
        return true;
    }

    // discard: closes and removes an unfinished file; nothing when none is open.
    void discard() {
        if (file_ == nullptr) return;
        std::fclose(file_);
        file_ = nullptr;
        std::remove(path_.c_str());
        path_.clear();
    }

private:
    bool failed(std::string& error) {
        error = errno != 0 ? std::strerror(errno) : "write error";
        return false;
    }

    std::FILE* file_ = nullptr;
    std::string path_;
    uint32_t rate_ = 0;
    uint16_t channels_ = 0;
    uint64_t dataBytes_ = 0;
    std::vector<uint8_t> bytes_;
};
