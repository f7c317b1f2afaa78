// Order signing as a window pays for it: `signer_sign_hash` through the dispatcher, its argument
// reader and its caller check, against a bare libsecp256k1 recoverable signature of the same
// digest. The two sides take turns, the order flipped every round, each signing a fixed number
// of times per round, and the ratio is taken within each round, so a machine whose load changes
// during the run moves both sides alike. Times are the thread's CPU time, which other programs
// on the machine do not inflate. Prints min, median and max; never fails on time.
#include <benchmark/benchmark.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/app/dispatcher.h"
#include "src/app/test_support.h"
#include "src/keys/keys.h"

namespace {

const std::string kKey = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
const std::string kDigest = "0x1c8aff950685c2ed4bc3174f3472287b56d9517b9c948127319a09a7a36deac8";

double thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Nanoseconds of CPU per call of `sign`, over `count` calls.
double per_call_ns(const std::function<bool()>& sign, int count) {
    double start = thread_cpu_ns();
    for (int i = 0; i < count; ++i) {
        if (!sign()) {
            std::fprintf(stderr, "signing failed\n");
            std::exit(1);
        }
    }
    return (thread_cpu_ns() - start) / count;
}

struct Figures {
    double min, median, max;
};

Figures figures(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {v.front(), median, v.back()};
}

}  // namespace

int main() {
    const int rounds = std::max(7, std::getenv("QV_BENCH_SIGN_ROUNDS")
                                       ? std::atoi(std::getenv("QV_BENCH_SIGN_ROUNDS"))
                                       : 15);

    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    auto key = qv::keys::decode_hex_argument(kKey).value();
    auto digest = qv::keys::decode_hex_argument(kDigest).value();
    std::function<bool()> bare = [&] {
        secp256k1_ecdsa_recoverable_signature sig;
        std::array<unsigned char, 64> out{};
        int recid = 0;
        if (!secp256k1_ecdsa_sign_recoverable(ctx, &sig, digest.data(), key.data(),
                                              secp256k1_nonce_function_rfc6979, nullptr))
            return false;
        secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, out.data(), &recid, &sig);
        benchmark::DoNotOptimize(out);
        return true;
    };

    qv::app::testing::AppFixture f;
    auto signer = std::make_shared<qv::keys::SignerState>();
    if (!qv::keys::signer_load(*signer, kKey)) {
        std::fprintf(stderr, "signer_load failed\n");
        return 1;
    }
    f.state.put(signer);
    f.host.add_window("main");
    const qv::Json args = {{"digestHex", kDigest}};
    std::function<bool()> command = [&] {
        std::optional<qv::CommandResult> got;
        qv::shell::Invocation inv;
        inv.command = "signer_sign_hash";
        inv.payload = args;
        inv.caller = qv::shell::Caller{"main"};
        inv.reply = qv::shell::Reply([&](qv::CommandResult r) { got = std::move(r); });
        qv::app::invoke_handler(inv, f.ctx);
        benchmark::DoNotOptimize(got);
        return got && got->ok();
    };

    // Warm both sides up, then size a round to about 20 ms of signing per side.
    per_call_ns(bare, 200);
    per_call_ns(command, 200);
    const int count = std::clamp(static_cast<int>(20e6 / per_call_ns(bare, 200)), 100, 20000);

    std::vector<double> bare_ns, command_ns, ratios;
    for (int r = 0; r < rounds; ++r) {
        double b = 0, c = 0;
        if (r % 2 == 0) {
            b = per_call_ns(bare, count);
            c = per_call_ns(command, count);
        } else {
            c = per_call_ns(command, count);
            b = per_call_ns(bare, count);
        }
        bare_ns.push_back(b);
        command_ns.push_back(c);
        ratios.push_back(c / b);
    }
    secp256k1_context_destroy(ctx);

    auto print = [](const char* label, const Figures& x, double scale, const char* unit) {
        std::printf("%-37s median %.2f %s (min %.2f, max %.2f)\n", label, x.median / scale, unit,
                    x.min / scale, x.max / scale);
    };
    std::printf("== signing: %d rounds of %d signatures per side, alternately, thread CPU time\n",
                rounds, count);
    print("bare libsecp256k1 sign", figures(bare_ns), 1e3, "us");
    print("signer_sign_hash through the command", figures(command_ns), 1e3, "us");
    print("ratio, round by round", figures(ratios), 1, "");
    std::printf("  per round:");
    for (double x : ratios) std::printf(" %.2f", x);
    std::printf("   (aim: at most 1.5)\n");
    return 0;
}
