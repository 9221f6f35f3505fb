/*
 * encode.cpp --
 *
 *	What the encoders share: the size of a picture's rows, and a loop over
 *	indices shared by a few threads.
 */

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "encode.h"

std::size_t Picture::rowBytes() const {
    std::size_t values = 0, bytes = 0;
    if (__builtin_mul_overflow(width, static_cast<std::size_t>(channels), &values)
            || __builtin_mul_overflow(values, pixelFormatBytes(format), &bytes)) {
        return 0;
    }
    return bytes;
}

void parallelFor(std::size_t n, int threads,
        const std::function<void(std::size_t, int)> &body) {
    std::size_t count = std::min<std::size_t>(n, threads > 1 ? static_cast<std::size_t>(threads) : 1);
    if (count <= 1) {
        for (std::size_t i = 0; i < n; i++) body(i, 0);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::exception_ptr first;
    std::mutex lock;
    auto work = [&](int worker) {
        try {
            for (std::size_t i; !stop && (i = next++) < n;) body(i, worker);
        } catch (...) {
            std::lock_guard<std::mutex> hold(lock);
            if (!first) first = std::current_exception();
            stop = true;
        }
    };
    std::vector<std::thread> pool;
    try {
        for (std::size_t t = 1; t < count; t++) pool.emplace_back(work, static_cast<int>(t));
    } catch (...) {
        /* No more threads to be had: those that started do the work. */
    }
    work(0);
    for (std::thread &t : pool) t.join();
    if (first) std::rethrow_exception(first);
}
