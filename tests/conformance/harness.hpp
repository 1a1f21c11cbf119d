// Small helpers for the conformance tests: our encoder, the host interface
// with its console captured, and the quiet decoder.
#pragma once
#include <vector>

#include "console.hpp"
#include "signals.hpp"
#include "vorlix.h"

namespace vconf {

using Bytes = std::vector<uint8_t>;

inline decode_params lci_params(int32_t lci) {
    decode_params p{};
    vorlix_params_from_lci(lci, &p);
    return p;
}

inline size_t padded(size_t n, int32_t J) { return (n + J - 1) / J * J; }

// Our packet for x; empty when the encoder refuses.
inline Bytes encode(const Samples &x, decode_params p) {
    const int32_t bound = vorlix_encode_bound(static_cast<int32_t>(x.size()), p);
    if (bound < 0) return {};
    Bytes out(static_cast<size_t>(bound));
    int32_t size = -1;
    if (vorlix_encode_params(x.data(), static_cast<int32_t>(x.size()), p, out.data(), bound, &size) !=
        VORLIX_OK)
        return {};
    out.resize(static_cast<size_t>(size));
    return out;
}

inline Bytes encode_lci(const Samples &x, int32_t lci) {
    Bytes out(static_cast<size_t>(vorlix_encode_bound(static_cast<int32_t>(x.size()), lci_params(lci))));
    int32_t size = -1;
    if (vorlix_encode(x.data(), static_cast<int32_t>(x.size()), lci, out.data(),
                      static_cast<int32_t>(out.size()), &size) != VORLIX_OK)
        return {};
    out.resize(static_cast<size_t>(size));
    return out;
}

struct HostResult {
    int32_t rc = 0;
    int32_t out_size = -1;
    Samples x;  // out_size / 2 samples
};

// uncompress_data with its banner, report and diagnostics captured.
inline HostResult host_decode(const Bytes &packet, int32_t lci) {
    HostResult r;
    Samples dst(VORLIX_MAX_SAMPLES);
    vtest::capture([&] {
        r.rc = uncompress_data(packet.data(), static_cast<int32_t>(packet.size()), lci, dst.data(), &r.out_size);
    });
    if (r.rc == 0 && r.out_size >= 0) dst.resize(static_cast<size_t>(r.out_size) / 2);
    r.x = std::move(dst);
    return r;
}

struct QuietResult {
    int32_t status = 0;
    vorlix_report report{};
    Samples x;  // report.samples samples
};

inline QuietResult quiet_decode(const Bytes &packet, decode_params p, size_t capacity) {
    QuietResult r;
    r.x.assign(capacity, 0);
    r.status = vorlix_decode_params(packet.data(), static_cast<int32_t>(packet.size()), p, r.x.data(),
                                    static_cast<int32_t>(capacity), &r.report);
    r.x.resize(r.status == VORLIX_OK ? r.report.samples : 0);
    return r;
}

// The samples a packet of x decodes to in whole blocks: x, then its last
// sample repeated to the end of the block.
inline Samples padded_copy(const Samples &x, int32_t J) {
    Samples y = x;
    y.resize(padded(x.size(), J), x.back());
    return y;
}

inline Samples head(const Samples &x, size_t n) { return Samples(x.begin(), x.begin() + std::min(n, x.size())); }

// All geometries an LCI word can select, each with and without bit 7.
inline std::vector<int32_t> all_lcis() {
    std::vector<int32_t> v;
    for (int32_t mode : {0, 0x80})
        for (int32_t interval : {0x10, 0x20, 0x40})
            for (int32_t block : {0x1, 0x2, 0x4, 0x8}) v.push_back(block | interval | mode);
    return v;
}

}  // namespace vconf
