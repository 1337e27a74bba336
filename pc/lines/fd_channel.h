// A connected host descriptor (or a pair: standard input and output) as a
// byte channel that never blocks: bytes from the far side are read ahead into
// a small buffer, bytes for it are gathered and written in runs, and the far
// side going away (end of file, hang-up, reset, a read or write error) is
// noticed. The host lines (standard streams, inherited descriptors, sockets,
// serial devices) are built on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/base/dos_host.h"

namespace pc {

// A fixed ring of bytes.
template <std::size_t N>
class ByteRing {
public:
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == N; }
    std::size_t size() const { return count_; }
    void Push(uint8_t byte) {
        data_[(head_ + count_) % N] = byte;
        ++count_;
    }
    uint8_t Pop() {
        const uint8_t byte = data_[head_];
        head_ = (head_ + 1) % N;
        --count_;
        return byte;
    }
    // The run of stored bytes that starts at the head, and its removal.
    const uint8_t* FrontRun(std::size_t& length) const {
        length = count_ < N - head_ ? count_ : N - head_;
        return data_ + head_;
    }
    void Drop(std::size_t length) {
        head_ = (head_ + length) % N;
        count_ -= length;
    }
    // The free run after the stored bytes, and its filling.
    uint8_t* FreeRun(std::size_t& length) {
        const std::size_t tail = (head_ + count_) % N;
        const std::size_t toEnd = N - tail;
        length = (N - count_) < toEnd ? (N - count_) : toEnd;
        return data_ + tail;
    }
    void Added(std::size_t length) { count_ += length; }
    void Clear() { head_ = count_ = 0; }

private:
    uint8_t data_[N]{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

class FdChannel {
public:
    static constexpr std::size_t kBufferSize = 4096;
    static constexpr std::size_t kWriteRun = 1024;
    static constexpr uint64_t kWriteDelayMillis = 2;

    // Reads from `inFd` and writes to `outFd` (the same descriptor for a
    // socket or a device). An owned descriptor is closed at the end; one that
    // is not (the BBS's) is never shut down or closed, and every flag the
    // channel changed on it is put back.
    FdChannel(int inFd, int outFd, bool owned);
    ~FdChannel();
    FdChannel(const FdChannel&) = delete;
    FdChannel& operator=(const FdChannel&) = delete;

    // Queues one byte for the far side; false when the queue is full and the
    // host takes nothing more now. Once the far side is gone, bytes are taken
    // and dropped, as a modem without carrier would.
    bool Put(uint8_t byte) {
        if (!connected_) return true;
        if (out_.empty() || out_.full()) return PutAtAnEnd(byte);
        Queue(byte);
        return true;
    }
    // The next byte from the far side; false when none is waiting.
    bool Get(uint8_t& byte);
    // Reads what the host has and writes what is queued; true when anything
    // moved or the far side went away. While bytes keep coming between two
    // pumps, small runs wait to be written together (up to kWriteRun bytes
    // or kWriteDelayMillis), so a long text does not cost a write per byte;
    // a byte after which output pauses (an echo) goes at the next pump.
    bool Pump();

    bool connected() const { return connected_; }
    // A count of the times the far side was found gone (or the connection
    // ended from this side): the only change a Put makes to what the
    // channel answers.
    const int64_t* disconnects() const { return &disconnects_; }
    // True after Put refused a byte and nothing has been written since.
    bool blocked() const { return blocked_; }
    // True while bytes wait to be written.
    bool queued() const { return connected_ && !out_.empty(); }
    // The descriptor to wait on for input; -1 once the far side is gone (an
    // ended stream would otherwise always look ready).
    int waitFd() const { return connected_ ? inFd_ : -1; }
    // The descriptor output waits on for room, as waitFd.
    int sendWaitFd() const { return connected_ ? outFd_ : -1; }
    int fd() const { return inFd_; }
    // Gives queued output a short while to leave; also done at destruction.
    void FlushAtEnd();

    // Ends the connection from this side as a hang-up does: queued output is
    // dropped and the channel reports the far side gone.
    void Disconnect();

private:
    struct SavedFlags {
        int fd = -1;
        int statusFlags = -1;  // fcntl F_GETFL before O_NONBLOCK, -1: untouched
        int noDelay = -1;      // TCP_NODELAY before, -1: untouched
    };

    void Prepare(SavedFlags& saved, int fd);
    static void Restore(const SavedFlags& saved);
    void Queue(uint8_t byte) {
        out_.Push(byte);
        putSincePump_ = true;
    }
    // Put with the queue at either end: a full one is written out first
    // (false when it stays full), an empty one notes when it starts to fill.
    bool PutAtAnEnd(uint8_t byte);
    bool ReadAhead();
    bool WriteQueued();
    ssize_t WriteSome(const uint8_t* data, std::size_t length);

    int inFd_;
    int outFd_;
    bool owned_;
    bool inSocket_ = false;
    bool outSocket_ = false;
    bool connected_ = true;
    bool blocked_ = false;
    bool putSincePump_ = false;
    int64_t disconnects_ = 0;
    uint64_t queuedSince_ = 0;  // HostMillis when the queue last became non-empty
    uint64_t lastRead_ = 0;     // HostMillis of the last look at the far side
    SavedFlags inSaved_;
    SavedFlags outSaved_;
    ByteRing<kBufferSize> in_;
    ByteRing<kBufferSize> out_;
};

}  // namespace pc
