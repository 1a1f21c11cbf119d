// The library's status codes as text, and its version: one for every
// layer (vorlix.h keeps the codes in one block).
#include "vorlix.h"

extern "C" {

// Each return is a string literal, so the pointer stays valid for the whole run, needs no lock or
// buffer, and must not be freed or written to by the caller.
VORLIX_API const char *vorlix_strerror(int32_t status) {
    switch (status) {
    case VORLIX_OK: return "success";
    case VORLIX_ERR_PARAMS: return "unusable decoding parameters or stream format (the LCI selects no block size or no reference sample interval, or a field is out of range)";
    case VORLIX_ERR_ARGUMENT: return "invalid argument (null pointer or negative size)";
    case VORLIX_ERR_NOMEM: return "out of memory";
    case VORLIX_ERR_BUFFER: return "output buffer too small";
    case VORLIX_ERR_LENGTH: return "sample count out of range";
    case VORLIX_ERR_RANGE: return "a sample lies outside the range of its bits per sample";
    case VORLIX_ERR_TRUNCATED: return "the stream ended before the requested samples";
    case VORLIX_ERR_DATA: return "the stream is not valid for this format (damaged, or decoded with other parameters)";
    // This code and the next carry no ERR in their names, yet they share the switch, so a caller
    // can pass on a status without sorting it first.
    case VORLIX_NEED_INPUT: return "more input is needed";
    case VORLIX_OUTPUT_FULL: return "the output is full";
    case VORLIX_ERR_INDEX: return "the index is damaged, cut short or of an unknown version";
    case VORLIX_ERR_MISMATCH: return "the index does not belong to this stream or format";
    case VORLIX_ERR_LIMIT: return "a block longer than the chunked decoder's window";
    // Catches every value without a case, so the result is never null; a newly added code reads as
    // unknown until it gets its own case here.
    default: return "unknown status";
    }
}

// The string is fixed when this source is compiled, so a program built against a different
// vorlix.h still gets the version of the library it runs with.
VORLIX_API const char *vorlix_version(void) { return VORLIX_VERSION_STRING; }

}  // extern "C"
