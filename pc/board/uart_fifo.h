// The UART's receive and transmit FIFOs: a ring of up to 16 entries whose
// usable depth is 16 in FIFO mode and 1 (the holding register) otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc {

template <typename T>
class UartFifo {
public:
    static constexpr std::size_t kDepth = 16;

    void SetDepth(std::size_t depth) { depth_ = depth; }
    std::size_t Size() const { return count_; }
    bool Empty() const { return count_ == 0; }
    bool Full() const { return count_ >= depth_; }

    T& Front() { return items_[head_]; }
    const T& At(std::size_t i) const { return items_[(head_ + i) % kDepth]; }

    void Push(const T& item) {
        items_[(head_ + count_) % kDepth] = item;
        ++count_;
    }
    T Pop() {
        const T item = items_[head_];
        head_ = (head_ + 1) % kDepth;
        --count_;
        return item;
    }
    void Clear() {
        head_ = 0;
        count_ = 0;
    }

private:
    std::array<T, kDepth> items_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::size_t depth_ = 1;
};

}  // namespace pc
