// Order signing as a window pays for it: `signer_sign_hash` through the dispatcher, its argument
// reader and its caller check, against a bare libsecp256k1 recoverable signature of the same
// digest. Prints both and their ratio; never fails on time.
#include <benchmark/benchmark.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <array>
#include <cstdio>
#include <map>

#include "src/app/dispatcher.h"
#include "src/app/test_support.h"
#include "src/keys/keys.h"

namespace {

// Both benchmarks use this key and the digest below, so their times differ by the path taken and
// not by the input.
const std::string kKey = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
const std::string kDigest = "0x1c8aff950685c2ed4bc3174f3472287b56d9517b9c948127319a09a7a36deac8";

// The context and the decoded inputs are prepared before the loop; the timed part is one signature
// plus its compact serialisation.
void bare_libsecp256k1_sign(benchmark::State& state) {
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    auto key = qv::keys::decode_hex_argument(kKey).value();
    auto digest = qv::keys::decode_hex_argument(kDigest).value();
    std::array<unsigned char, 64> out{};
    int recid = 0;
    for (auto _ : state) {
        secp256k1_ecdsa_recoverable_signature sig;
        // The RFC 6979 nonce is derived from key and digest, so each iteration produces the same
        // signature and does the same work.
        if (!secp256k1_ecdsa_sign_recoverable(ctx, &sig, digest.data(), key.data(),
                                              secp256k1_nonce_function_rfc6979, nullptr))
            state.SkipWithError("signing failed");
        secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, out.data(), &recid, &sig);
        benchmark::DoNotOptimize(out);
    }
    secp256k1_context_destroy(ctx);
}

// The fixture, the loaded signer and the window are set up once, while the Invocation is built
// anew in each iteration, so copying its payload counts towards the time.
void signer_sign_hash(benchmark::State& state) {
    qv::app::testing::AppFixture f;
    auto signer = std::make_shared<qv::keys::SignerState>();
    if (!qv::keys::signer_load(*signer, kKey)) state.SkipWithError("load failed");
    f.state.put(signer);
    f.host.add_window("main");
    const qv::Json args = {{"digestHex", kDigest}};
    std::optional<qv::CommandResult> got;
    for (auto _ : state) {
        qv::shell::Invocation inv;
        inv.command = "signer_sign_hash";
        inv.payload = args;
        inv.caller = qv::shell::Caller{"main"};
        // The reply has to run before invoke_handler returns, because got is examined right after
        // the call.
        inv.reply = qv::shell::Reply([&](qv::CommandResult r) { got = std::move(r); });
        qv::app::invoke_handler(inv, f.ctx);
        if (!got || !got->ok()) state.SkipWithError("signing through the command failed");
        benchmark::DoNotOptimize(got);
    }
}

BENCHMARK(bare_libsecp256k1_sign);
BENCHMARK(signer_sign_hash);

// Keeps each run's time per iteration so the ratio can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.iterations > 0) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto bare = reporter.ns.find("bare_libsecp256k1_sign");
    const auto cmd = reporter.ns.find("signer_sign_hash");
    // A benchmark filter can leave either entry out, and then no ratio is printed. With 30000 for
    // the bare signature and 36000 for the command, the line shows 1.20.
    if (bare != reporter.ns.end() && cmd != reporter.ns.end() && bare->second > 0)
        std::printf("signer_sign_hash / bare libsecp256k1 sign: %.2f (aim: at most 1.5)\n",
                    cmd->second / bare->second);
    benchmark::Shutdown();
    return 0;
}
