// The shared library exports exactly the intended names and carries its
// versioned SONAME.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#if !defined(VORLIX_LIBRARY_PATH) || !defined(VORLIX_HEADER_PATH) || !defined(VORLIX_HOST_HEADER_PATH)
#error "VORLIX_LIBRARY_PATH, VORLIX_HEADER_PATH and VORLIX_HOST_HEADER_PATH must name the library and its headers"
#endif

namespace {

// Both tests run a binary inspection tool on the built library and search the text it prints, so
// the exported functions are never called. The name test compares what nm lists with what a
// regular expression finds in the public header, and checks the header against names written out
// in the test. Looking in both directions makes an extra export fail as well as a missing one. A
// command that yields no text fails either test, by the early assertion in the first and by the
// search in the second.
std::string run(const std::string &command) {
    std::string text;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
        pclose(p);
    }
    return text;
}

// The functions that one header declares in its own text.
std::set<std::string> declared_names(const char *path) {
    std::ifstream in(path);
    const std::string header((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    static const std::regex decl(R"(VORLIX_API\s+[^(;#]*?(\w+)\s*\()");
    for (std::sregex_iterator it(header.begin(), header.end(), decl), end; it != end; ++it)
        if ((*it)[1].str().rfind("__", 0) != 0) names.insert((*it)[1].str());
    return names;
}

TEST(Exports, ExactlyTheIntendedNames) {
    const std::string listing = run(std::string("nm -D --defined-only '") + VORLIX_LIBRARY_PATH + "'");
    ASSERT_FALSE(listing.empty());
    std::set<std::string> names;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string addr, type, name;
        fields >> addr >> type >> name;
        if (name.empty()) continue;
        // The linker's own markers of an anonymous version node are no names of ours.
        if (type == "A") continue;
        names.insert(name.substr(0, name.find('@')));
    }
    // Exactly the functions the public headers declare: the host interface
    // in vorlix_host.h, and the quiet vorlix_* family in vorlix.h (which
    // includes vorlix_host.h), so that the unprefixed names stay together.
    const std::set<std::string> host = {
        "uncompress_data", "Vorlix_decoder", "post_processing", "read_bits", "read_fs",
        "read_ksplit_block", "read_nocomp_block", "read_second_block", "read_zero_block", "decorrelate",
        "GetMin", "GetMax"};
    EXPECT_EQ(declared_names(VORLIX_HOST_HEADER_PATH), host);
    std::set<std::string> expected = declared_names(VORLIX_HEADER_PATH);
    for (const std::string &n : expected) EXPECT_EQ(n.rfind("vorlix_", 0), 0u) << "vorlix.h declares " << n;
    expected.insert(host.begin(), host.end());
    for (const char *n : {"vorlix_decode", "vorlix_decode_params", "vorlix_inspect", "vorlix_params_from_lci",
                          "vorlix_strerror"})
        EXPECT_TRUE(expected.count(n)) << "header lacks " << n;
    for (const std::string &n : names) EXPECT_TRUE(expected.count(n)) << "unexpected export " << n;
    for (const std::string &n : expected) EXPECT_TRUE(names.count(n)) << "missing export " << n;
}

TEST(Exports, VersionedSoname) {
    const std::string dyn = run(std::string("readelf -d '") + VORLIX_LIBRARY_PATH + "'");
    EXPECT_NE(dyn.find("Library soname: [libVorlix.so.1]"), std::string::npos) << dyn;
}

}  // namespace
