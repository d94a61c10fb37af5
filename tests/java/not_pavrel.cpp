// A library that is not Pavrel's and runs code as it loads, as every C++ library with static objects does: it says so
// on stderr, so a JVM that loaded it shows it, even where the load then fails.
#include <cstdio>

namespace {

struct Announcer {
    Announcer() { std::fputs("not_pavrel: constructor ran\n", stderr); }
};

const Announcer announcer;

}  // namespace
