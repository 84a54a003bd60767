// A fuzz target's differential checks without libFuzzer, for hosts where no libFuzzer is built
// (the aarch64 build under qemu): inputs made by random mutation of the seed corpus and the kept
// findings (bits flipped, bytes and words set, bytes inserted, removed and copied, two inputs
// spliced) go through the target's entry point for a given time.  No coverage guides it; the
// target's own checks (every engine against the interpreter) find the faults.  A finding aborts,
// as under libFuzzer; the input that found it is written to ./mutate-finding first.
//   fuzz_mutate_NAME SECONDS SEED DIR...
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

// The input being run, as plain memory the signal handler may read.
constexpr std::size_t MAX_INPUT = 1 << 16;
std::uint8_t running[MAX_INPUT];
std::size_t running_size = 0;

void save_and_die(int sig) {
    const int fd = open("mutate-finding", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        const ssize_t written = write(fd, running, running_size);
        (void)written;
        close(fd);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

// Words a guest program meets at its edges: 0, all ones, the sign bit, small and page sizes.
constexpr std::uint32_t INTERESTING[] = {
    0, 1, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x1000, 0xFFFFF000u, 4, 0x100, 0xFFFFFFFCu};

Bytes mutate(const Bytes& from, const std::vector<Bytes>& pool, std::mt19937& rng) {
    Bytes b = from;
    const auto pick = [&](std::size_t n) { return std::size_t(rng() % (n ? n : 1)); };
    const int steps = 1 + int(rng() % 8);
    for (int s = 0; s < steps; ++s) {
        switch (rng() % 7) {
            case 0:
                if (!b.empty()) b[pick(b.size())] ^= std::uint8_t(1u << (rng() % 8));
                break;
            case 1:
                if (!b.empty()) b[pick(b.size())] = std::uint8_t(rng());
                break;
            case 2:
                if (b.size() >= 4) {
                    const std::uint32_t w = INTERESTING[pick(std::size(INTERESTING))];
                    const std::size_t at = pick(b.size() - 3);
                    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(w >> (8 * i));
                }
                break;
            case 3:
                if (b.size() < MAX_INPUT)
                    b.insert(b.begin() + long(pick(b.size() + 1)), std::uint8_t(rng()));
                break;
            case 4:
                if (b.size() > 1) b.erase(b.begin() + long(pick(b.size())));
                break;
            case 5:
                if (b.size() > 8) {
                    const std::size_t n = 1 + pick(8), from_at = pick(b.size() - n),
                                      to = pick(b.size() - n);
                    std::copy(b.begin() + long(from_at), b.begin() + long(from_at + n),
                              b.begin() + long(to));
                }
                break;
            default: {
                const Bytes& other = pool[pick(pool.size())];
                if (other.empty() || b.empty()) break;
                const std::size_t cut = pick(b.size()), from_at = pick(other.size());
                b.resize(cut);
                b.insert(b.end(), other.begin() + long(from_at), other.end());
                break;
            }
        }
    }
    if (b.size() > MAX_INPUT) b.resize(MAX_INPUT);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SECONDS SEED DIR...\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    std::mt19937 rng(std::uint32_t(std::strtoul(argv[2], nullptr, 10)));
    std::vector<Bytes> pool;
    for (int i = 3; i < argc; ++i) {
        std::error_code ec;
        if (!fs::is_directory(argv[i], ec)) continue;
        for (const auto& entry : fs::directory_iterator(argv[i])) {
            if (!entry.is_regular_file()) continue;
            std::ifstream file(entry.path(), std::ios::binary);
            Bytes bytes{std::istreambuf_iterator<char>(file), {}};
            if (bytes.size() <= MAX_INPUT) pool.push_back(std::move(bytes));
        }
    }
    if (pool.empty()) {
        std::fprintf(stderr, "no inputs to start from\n");
        return 2;
    }
    signal(SIGABRT, save_and_die);
    signal(SIGSEGV, save_and_die);
    signal(SIGBUS, save_and_die);
    signal(SIGILL, save_and_die);
    const auto start = std::chrono::steady_clock::now();
    std::size_t runs = 0;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() <
           seconds) {
        const Bytes input = mutate(pool[std::size_t(rng() % pool.size())], pool, rng);
        std::copy(input.begin(), input.end(), running);
        running_size = input.size();
        LLVMFuzzerTestOneInput(running, running_size);
        ++runs;
        // Inputs that ran are material for later ones: a few kept, the pool bounded.
        if (runs % 16 == 0 && pool.size() < 4096) pool.push_back(input);
    }
    std::fprintf(stderr, "ran %zu mutated inputs in %.0f s, no finding\n", runs, seconds);
    return 0;
}
