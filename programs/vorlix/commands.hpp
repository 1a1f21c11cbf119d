// The subcommands; each takes the arguments after its name and returns the
// exit status.
#pragma once

namespace cli {

int run_decode(int argc, char **argv);
int run_encode(int argc, char **argv);
int run_inspect(int argc, char **argv);
int run_batch(int argc, char **argv);
int run_index(int argc, char **argv);

extern const char *const kDecodeHelp;
extern const char *const kEncodeHelp;
extern const char *const kInspectHelp;
extern const char *const kBatchHelp;
extern const char *const kIndexHelp;

}  // namespace cli
