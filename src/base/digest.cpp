/*
 * Hex encoding, an incremental SHA-256 over OpenSSL's EVP interface, an MD5 helper and a SHA-256
 * pipeline on worker threads. Sha256 owns one EVP context, created with the object; update feeds
 * it and finish reads the digest out. BackgroundSha256 starts a hashing thread and, when a
 * consumer is given, a consumer thread. The feeding thread fills 4 MiB blocks taken from a pool of
 * eight and queues each full block for the hasher and, if there is one, the consumer. A block goes
 * back to the pool once every thread holding it has released it. finish queues the partly filled
 * block, closes the queue, joins the threads and answers either the first consumer failure or the
 * digest.
 */
#include "base/digest.hpp"

#include <openssl/evp.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vantrix::core {
namespace {

// Each byte gives the digit for its high nibble, then the digit for its low nibble, so 0x3A with
// the lower-case digits gives "3a". Empty input gives an empty string.
std::string encode_hex(std::span<const std::uint8_t> bytes, const char* digits) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// Throws instead of answering a null context, so every Sha256 and every md5_hex call works on an
// initialised context.
MdCtx new_digest(const EVP_MD* md) {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        throw std::runtime_error("digest initialisation failed");
    return ctx;
}

}  // namespace

std::string encode_hex_lower(std::span<const std::uint8_t> bytes) { return encode_hex(bytes, "0123456789abcdef"); }
std::string encode_hex_upper(std::span<const std::uint8_t> bytes) { return encode_hex(bytes, "0123456789ABCDEF"); }

bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct Sha256::State {
    // The context is initialised here, so constructing a Sha256 can throw std::runtime_error.
    MdCtx ctx = new_digest(EVP_sha256());
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
    // Zero-length updates are skipped and never reach the context.
    if (size > 0) EVP_DigestUpdate(state_->ctx.get(), data, size);
}

std::array<std::uint8_t, 32> Sha256::finish() {
    std::array<std::uint8_t, 32> out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(state_->ctx.get(), out.data(), &len);
    return out;
}

std::string Sha256::finish_hex() {
    const auto d = finish();
    return encode_hex_lower(d);
}

// Blocks travel from the feeding thread to two workers, one hashing and one handing them to
// the consumer; a block is reused once both are done with it.
struct BackgroundSha256::Queue {
    // Chunks are gathered into blocks of this size, so the workers are woken rarely.
    static constexpr std::size_t kBlockBytes = 4 * 1024 * 1024;
    // Eight blocks of 4 MiB cap what the pipeline holds at about 32 MiB. When all of them are
    // queued, update waits in take_spare.
    static constexpr std::size_t kBlocks = 8;

    struct Block {
        std::string data;
        // The number of worker queues still holding this block: 2 with a consumer, otherwise 1. At
        // 0 the block goes back to spare.
        int holders = 0;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<Block>> blocks;
    std::vector<Block*> spare;
    std::deque<Block*> to_hash;
    std::deque<Block*> to_consume;
    // Set by close_and_join. The workers then finish whatever is left in their queues and return.
    bool closing = false;
    // Only the first consumer failure is kept; later ones are dropped.
    std::optional<std::string> failure;
    Consumer consumer;
    Sha256 digest;
    // Not guarded by the mutex, because only the feeding thread touches it, through update and
    // finish.
    Block* filling = nullptr;  // gathered by the feeding thread
    std::thread hasher;
    std::thread writer;

    Queue() {
        for (std::size_t i = 0; i < kBlocks; ++i) {
            blocks.push_back(std::make_unique<Block>());
            spare.push_back(blocks.back().get());
        }
    }

    Block* take_spare() {
        std::unique_lock lock(mutex);
        // Blocks the feeding thread until a worker releases a block. This keeps the feeder at most
        // eight blocks ahead of the workers.
        changed.wait(lock, [&] { return !spare.empty(); });
        Block* b = spare.back();
        spare.pop_back();
        return b;
    }
    void push(Block* b) {
        std::lock_guard lock(mutex);
        // holders is set under the lock before the block becomes visible in any queue, so no
        // worker can release it too early.
        b->holders = consumer ? 2 : 1;
        to_hash.push_back(b);
        if (consumer) to_consume.push_back(b);
        changed.notify_all();
    }
    void release(Block* b) {  // with the lock held
        // The last holder clears the data but keeps its capacity, so the reserve in update does
        // not allocate again.
        if (--b->holders > 0) return;
        b->data.clear();
        spare.push_back(b);
        changed.notify_all();
    }

    // Runs on a worker thread. The lock is dropped while hashing or calling the consumer, so
    // neither the feeder nor the other worker waits on that work. The loop returns only when
    // closing is set and its own queue is empty, so every block pushed before close_and_join is
    // handled.
    void work(std::deque<Block*>& queue, bool hashing) {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return closing || !queue.empty(); });
            if (queue.empty()) return;
            Block* b = queue.front();
            queue.pop_front();
            // Once a failure is recorded the consumer is no longer called, but each block is still
            // released so the feeder cannot wait forever. The hasher keeps hashing regardless.
            const bool failed = failure.has_value();
            lock.unlock();
            std::optional<std::string> problem;
            if (hashing)
                digest.update(b->data);
            else if (!failed)
                problem = consumer(b->data);
            lock.lock();
            if (problem && !failure) failure = std::move(problem);
            release(b);
        }
    }

    // Called from both finish and the destructor; on the second call both threads are already
    // joined and are skipped.
    void close_and_join() {
        {
            std::lock_guard lock(mutex);
            closing = true;
        }
        changed.notify_all();
        if (hasher.joinable()) hasher.join();
        if (writer.joinable()) writer.join();
    }
};

BackgroundSha256::BackgroundSha256(Consumer consumer) : queue_(std::make_unique<Queue>()) {
    Queue* q = queue_.get();
    q->consumer = std::move(consumer);
    q->hasher = std::thread([q] { q->work(q->to_hash, true); });
    // Without a consumer no second thread starts, and push queues blocks for the hasher alone.
    if (q->consumer) q->writer = std::thread([q] { q->work(q->to_consume, false); });
}

BackgroundSha256::~BackgroundSha256() { queue_->close_and_join(); }

std::optional<std::string> BackgroundSha256::failure() const {
    std::lock_guard lock(queue_->mutex);
    return queue_->failure;
}

bool BackgroundSha256::update(std::string_view data) {
    Queue& q = *queue_;
    // Failure is checked once, at the start of the call. A failure recorded while this call runs
    // shows at the next call or at finish.
    if (failure()) return false;
    while (!data.empty()) {
        if (!q.filling) {
            q.filling = q.take_spare();
            q.filling->data.reserve(Queue::kBlockBytes);
        }
        // Example: with 3 MiB already in the block and 2 MiB given, the first 1 MiB completes the
        // block and pushes it, and the other 1 MiB starts a fresh block.
        const std::size_t n = std::min(data.size(), Queue::kBlockBytes - q.filling->data.size());
        q.filling->data.append(data.substr(0, n));
        data.remove_prefix(n);
        if (q.filling->data.size() == Queue::kBlockBytes) {
            q.push(q.filling);
            q.filling = nullptr;
        }
    }
    return true;
}

std::expected<std::string, std::string> BackgroundSha256::finish() {
    // The last, partial block is pushed as it is. Blocks are queued in feeding order, so the
    // digest sees the bytes in the order they were fed.
    if (queue_->filling) {
        queue_->push(queue_->filling);
        queue_->filling = nullptr;
    }
    queue_->close_and_join();
    if (queue_->failure) return std::unexpected(*queue_->failure);
    return queue_->digest.finish_hex();
}

std::string sha256_hex(std::string_view data) {
    Sha256 h;
    h.update(data);
    return h.finish_hex();
}

std::string md5_hex(std::string_view data) {
    MdCtx ctx = new_digest(EVP_md5());
    EVP_DigestUpdate(ctx.get(), data.data(), data.size());
    std::array<std::uint8_t, 16> out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), out.data(), &len);
    return encode_hex_lower(out);
}

}  // namespace vantrix::core
