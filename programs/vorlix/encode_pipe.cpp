// The stages of the encode pipeline (encode_pipe.hpp): reading, coding,
// and writing with the decode back.
#include "encode_pipe.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <optional>

#include "messages.hpp"

namespace cli {

// Cuts raw input into whole samples, codes them, and proves the stream by decoding it again.
// Pieces go from the reading thread through fed_ to code(), which queues the raw samples in coded_
// and then the stream chunks made from them. check() takes both from that one queue, so samples
// are pending before the bytes that decode to them arrive. Buffers circulate through pools, and a
// failing stage stops both channels so that the others can leave. In run(), end() must follow the
// last code(), since it flushes the encoder and closes coded_.
bool RawReader::next(Buffer &buf) {
    const uint32_t st = l_.storage;
    for (;;) {
        size_t got;
        if (first_) {
            first_ = false;
            buf = std::move(head_);
            got = buf.size();
        } else {
            buf.resize(kEncodePiece);
            std::memcpy(buf.data(), carry_, carry_size_);
            got = carry_size_ + in_.read(buf.data() + carry_size_, kEncodePiece - carry_size_);
        }
        // Nothing new was read, so the input has ended; bytes still carried are a partial last
        // sample, which is an error. An empty head also ends here, without a read.
        if (got == carry_size_) {
            if (carry_size_) input_error(in_.name() + ": " + raw_size_problem(total_, l_));
            return false;
        }
        total_ += got - carry_size_;
        // A sample split between reads is carried over: with 3-byte storage, 262144 bytes give
        // 262143 whole and 1 carried, which opens the next buffer.
        const size_t whole = got / st * st;
        carry_size_ = got - whole;
        std::memcpy(carry_, buf.data() + whole, carry_size_);
        buf.resize(whole);
        const std::string problem = take_raw_piece(buf.data(), whole, big_, l_, samples_);
        if (!problem.empty()) input_error(in_.name() + ": " + problem);
        samples_ += whole / st;
        // A head shorter than one sample leaves nothing whole, so the loop reads on instead of
        // returning an empty piece.
        if (whole) return true;
    }
}

EncodePipe::EncodePipe(const Standard &s, uint32_t stride, Output &out, std::string name)
    : s_(s), out_(out), name_(std::move(name)), drain_(s.layout.storage) {
    coding_ = s.f;
    widen_ = s.layout.storage == 3 && stride == 0;
    if (widen_) {
        // The encoder is told of 4-byte samples in the machine's own byte order, whatever the
        // input's order, while the decoder below keeps s.f and so gives back the original 3 bytes.
        coding_.flags &= ~(VORLIX_FMT_3BYTE | VORLIX_FMT_MSB);
        if (std::endian::native == std::endian::big) coding_.flags |= VORLIX_FMT_MSB;
    }
    vorlix_stream_encoder *e = nullptr;
    vorlix_stream_decoder *d = nullptr;
    int32_t st = vorlix_stream_encoder_new(&coding_, stride, &e);
    enc_.reset(e);
    if (st == VORLIX_OK) st = vorlix_stream_decoder_new(&s.f, VORLIX_UNTIL_END, 0, &d);
    chk_.reset(d);
    if (st != VORLIX_OK) input_error(name_ + ": cannot encode: " + vorlix_strerror(st));
}

void EncodePipe::run(const std::function<bool(Piece &)> &next) {
    Crew crew([this] {
        fed_.stop();
        coded_.stop();
    });
    crew.start([&] {
        for (;;) {
            Piece p;
            p.own = pieces_.take();
            if (!next(p)) break;
            if (widen_) {
                // A piece of 262143 bytes holds 87381 samples and widens to 349524 bytes.
                const size_t count = p.size / 3;
                p.wide = wide_.take();
                p.wide.resize(4 * count);
                widen_3byte(p.data, count, s_.layout, p.wide.data());
            }
            // A refused push means that the pipeline was stopped, so the thread leaves without
            // closing the channel.
            if (!fed_.push(std::move(p))) return;
        }
        fed_.close();
    });
    crew.start([this] { check(); });
    try {
        while (std::optional<Piece> p = fed_.pop()) code(std::move(*p));
        if (samples_ == 0) input_error(name_ + ": no samples");
        end();
    } catch (...) {
        crew.fail(std::current_exception());
    }
    crew.finish();
    // Tested only after finish(), as the checker's thread counts decoded_. More samples than were
    // fed is accepted; fewer means some never came back.
    if (decoded_ < samples_) fail();
}

void EncodePipe::fail() const { input_error(name_ + ": the stream does not decode back to its samples"); }

IndexPtr EncodePipe::index() const {
    vorlix_index *ix = nullptr;
    if (vorlix_stream_encoder_index(enc_.get(), &ix) != VORLIX_OK) input_error(name_ + ": cannot index the stream");
    return IndexPtr(ix);
}

void EncodePipe::code(Piece piece) {
    samples_ += piece.size / s_.layout.storage;
    Buffer wide = std::move(piece.wide);
    // Taken before the piece is moved into the queue; the pointer must stay valid across that
    // move, as the feeds below read through it.
    const uint8_t *p = widen_ ? wide.data() : piece.data;
    size_t n = widen_ ? wide.size() : piece.size;
    // The samples reach the checker before the stream that codes them.
    // Their buffer comes back only once every one was decoded back, which
    // needs the stream of the last, given out after the feed that takes it.
    if (!coded_.push(Item{false, std::move(piece)})) return;
    while (n > 0) {
        room();
        size_t used = 0, w = 0;
        const int32_t st = vorlix_stream_encoder_feed(enc_.get(), p, n, &used, chunk_.data() + fill_,
                                                      chunk_.size() - fill_, &w);
        p += used;
        n -= used;
        fill_ += w;
        if (st == VORLIX_NEED_INPUT) break;
        if (st != VORLIX_OUTPUT_FULL) input_error(name_ + ": cannot encode: " + vorlix_strerror(st));
        send();
    }
    // A partly filled chunk goes out after every piece, so the checker can decode what is ready
    // and return sample buffers.
    if (fill_) send();
    if (widen_) wide_.give(std::move(wide));
}

void EncodePipe::end() {
    int32_t st;
    do {
        room();
        size_t w = 0;
        st = vorlix_stream_encoder_end(enc_.get(), chunk_.data() + fill_, chunk_.size() - fill_, &w);
        fill_ += w;
        send();
    } while (st == VORLIX_OUTPUT_FULL);
    if (st != VORLIX_OK) input_error(name_ + ": cannot encode: " + vorlix_strerror(st));
    coded_.close();
}

void EncodePipe::room() {
    // An empty chunk_ means none is held; otherwise filling goes on at fill_.
    if (!chunk_.empty()) return;
    chunk_ = chunks_.take();
    chunk_.resize(kEncodePiece);
    fill_ = 0;
}

void EncodePipe::send() {
    if (fill_ == 0) return;
    Item item{true, {}};
    item.piece.own = std::move(chunk_);
    item.piece.data = item.piece.own.data();
    item.piece.size = fill_;
    // room() recognises a sent chunk by its being empty, so the moved-from buffer is cleared
    // explicitly.
    chunk_.clear();
    fill_ = 0;
    coded_.push(std::move(item));
}

void EncodePipe::check() {
    while (std::optional<Item> item = coded_.pop()) {
        if (!item->stream) {
            pending_.push_back(std::move(item->piece));
            continue;
        }
        const Piece &c = item->piece;
        out_.write(std::string_view(reinterpret_cast<const char *>(c.data), c.size));
        bytes_ += c.size;
        for (size_t pos = 0;;) {
            size_t used = 0, w = 0;
            const int32_t st = vorlix_stream_decoder_feed(chk_.get(), c.data + pos, c.size - pos, &used,
                                                          drain_.room(), drain_.space(), &w);
            pos += used;
            drain_.wrote(w, [&](const uint8_t *d, uint64_t k) { compare(d, k); });
            if (st == VORLIX_NEED_INPUT) break;
            if (st != VORLIX_OUTPUT_FULL) fail();
        }
        chunks_.give(std::move(item->piece.own));
    }
    // pop() also ends when the channel was stopped; the stream is then incomplete, and ending the
    // decoder would report a misleading failure.
    if (coded_.stopped()) return;
    int32_t st;
    do {
        size_t w = 0;
        st = vorlix_stream_decoder_end(chk_.get(), drain_.room(), drain_.space(), &w);
        drain_.wrote(w, [&](const uint8_t *d, uint64_t k) { compare(d, k); });
    } while (st == VORLIX_OUTPUT_FULL);
    if (st != VORLIX_OK) fail();
}

void EncodePipe::compare(const uint8_t *d, uint64_t k) {
    decoded_ += k;
    size_t bytes = static_cast<size_t>(k * s_.layout.storage);
    // Decoded runs need not match the pieces fed. With 3 bytes left in the front piece, 9 decoded
    // bytes compare as 3 there and 6 in the next.
    while (bytes > 0 && !pending_.empty()) {
        Piece &front = pending_.front();
        const size_t m = std::min(bytes, front.size - head_);
        if (std::memcmp(d, front.data + head_, m) != 0) fail();
        d += m;
        bytes -= m;
        head_ += m;
        if (head_ == front.size) {
            // A view into input held elsewhere has no buffer of its own to give back.
            if (front.own.capacity()) pieces_.give(std::move(front.own));
            pending_.pop_front();
            head_ = 0;
        }
    }
}

}  // namespace cli
