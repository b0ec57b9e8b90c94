// The fuzz target without libFuzzer, for the builds whose compiler has none
// (the cross builds): over pseudo-random inputs, line ends, zero bytes and
// byte-order marks frequent, so that it checks every kernel set of every
// architecture; or over the files given (a finding to replay).
//   lfswap_fuzz_random [-runs=N] [FILE...]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

int main(int argc, char **argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    // The runs' percentages go nowhere, as libFuzzer's -close_fd_mask=1 has them.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        return 2;
    long runs = 2000;
    bool files = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-runs=", 6) == 0) {
            runs = std::strtol(argv[i] + 6, nullptr, 10);
            continue;
        }
        std::ifstream in(argv[i], std::ios::binary);
        const std::string data{std::istreambuf_iterator<char>(in), {}};
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(data.data()), data.size());
        files = true;
    }
    if (files)
        return 0;
    std::mt19937 rng(1);
    for (long r = 0; r < runs; ++r) {
        std::string data(1, static_cast<char>(rng())); // the control byte
        if (rng() % 4 == 0)
            data += rng() % 2 ? "\xFF\xFE" : "\xFE\xFF";
        const std::size_t n = rng() % 700;
        while (data.size() < n) {
            const unsigned pick = rng() % 16;
            data += pick < 3 ? '\n' : pick < 6 ? '\r' : pick < 8 ? '\0' : static_cast<char>(rng());
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(data.data()), data.size());
    }
    std::fprintf(stderr, "%ld random inputs, no fault\n", runs);
    return 0;
}
