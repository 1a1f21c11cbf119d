# The fuzz targets, one fuzz_<name>.cc each: fuzz/ builds them with
# libFuzzer, tests/hostile replays their seeds and regression inputs in every
# build. formats needs the command-line tool's parsers (vorlix_formats),
# szip the szip library (sz/), aec libaec's interface (aec/).
set(VORLIX_FUZZ_TARGETS uncompress decoder bitreader blocks postproc quiet roundtrip fastloop formats format_encode
    format_decode stream_decode stream_index szip aec)
vorlix_require_listed(${CMAKE_CURRENT_LIST_DIR} fuzz_*.cc "^fuzz_(.*)[.]cc$" ${VORLIX_FUZZ_TARGETS})
